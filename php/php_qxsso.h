/* The qxsso extension: the sign-on library for PHP as the Qxsso namespace. */
#ifndef PHP_QXSSO_H
#define PHP_QXSSO_H

#include <qxsso/qxsso_version.h>

extern zend_module_entry qxsso_module_entry;
#define phpext_qxsso_ptr &qxsso_module_entry

/* The extension is released with the library and carries its version. */
#define PHP_QXSSO_VERSION QXSSO_VERSION_STRING

#endif
