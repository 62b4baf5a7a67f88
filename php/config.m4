dnl The qxsso extension, on libqxsso found through pkg-config (qxsso.pc; set
dnl PKG_CONFIG_PATH for a library outside the system's folders).
PHP_ARG_WITH([qxsso],
  [for qxsso support],
  [AS_HELP_STRING([--with-qxsso],
    [Include the qxsso sign-on extension (needs libqxsso 1.2 through pkg-config)])],
  [yes])

if test "$PHP_QXSSO" != "no"; then
  PKG_CHECK_MODULES([QXSSO], [qxsso >= 1.2])
  PHP_EVAL_INCLINE([$QXSSO_CFLAGS])
  PHP_EVAL_LIBLINE([$QXSSO_LIBS], [QXSSO_SHARED_LIBADD])
  PHP_SUBST([QXSSO_SHARED_LIBADD])
  AC_DEFINE([HAVE_QXSSO], [1], [Whether the qxsso extension is built])
  PHP_NEW_EXTENSION([qxsso], [qxsso.c], [$ext_shared])
fi
