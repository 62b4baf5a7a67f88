/* This is a generated file, edit the .stub.php file instead.
 * Stub hash: 579176e9bbba43948f37ab5ef67473904fee89e6 */

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_Qxsso_cookie_from_header, 0, 1, IS_STRING, 1)
ZEND_ARG_TYPE_INFO(0, header, IS_STRING, 0)
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, name, IS_STRING, 0, "\"QXSSO\"")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_class_Qxsso_Keyring___construct, 0, 0, 1)
ZEND_ARG_TYPE_INFO(0, keys, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Qxsso_Keyring_fromFile, 0, 1, Qxsso\\Keyring,
                                       0)
ZEND_ARG_TYPE_INFO(0, path, IS_STRING, 0)
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, allowShared, _IS_BOOL, 0, "false")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Qxsso_Keyring_fromIni, 0, 0, Qxsso\\Keyring, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Qxsso_Keyring_count, 0, 0, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Qxsso_Keyring_get, 0, 2, IS_STRING, 0)
ZEND_ARG_TYPE_INFO(0, cookie, IS_STRING, 0)
ZEND_ARG_TYPE_INFO(0, name, IS_STRING, 0)
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, signed, _IS_BOOL, 0, "false")
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, now, IS_LONG, 1, "null")
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, leeway, IS_LONG, 0, "0")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Qxsso_Keyring_pairs, 0, 1, IS_ARRAY, 0)
ZEND_ARG_TYPE_INFO(0, cookie, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Qxsso_Keyring_make, 0, 1, IS_STRING, 0)
ZEND_ARG_TYPE_INFO(0, pairs, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Qxsso_Keyring_sign, 0, 1, IS_STRING, 0)
ZEND_ARG_TYPE_INFO(0, cookie, IS_STRING, 0)
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, expires, IS_LONG, 1, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_class_Qxsso_Keyring_verify, 0, 1, IS_LONG, 0)
ZEND_ARG_TYPE_INFO(0, cookie, IS_STRING, 0)
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, now, IS_LONG, 1, "null")
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, leeway, IS_LONG, 0, "0")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_class_Qxsso_Policy___construct, 0, 0, 1)
ZEND_ARG_OBJ_INFO(0, ring, Qxsso\\Keyring, 0)
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, options, IS_ARRAY, 0, "[]")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_OBJ_INFO_EX(arginfo_class_Qxsso_Policy_check, 0, 1, Qxsso\\Identity, 0)
ZEND_ARG_TYPE_INFO(0, cookieHeader, IS_STRING, 0)
ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, now, IS_LONG, 1, "null")
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_class_Qxsso_Identity___construct, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_FUNCTION(Qxsso_cookie_from_header);
/* These prototypes let the method tables below take the handlers' addresses. ZEND_METHOD joins its
   two arguments into one C symbol, zim_Qxsso_Keyring___construct for this line, so the class token
   must be spelled the same here, in the ZEND_ME entry and in the method's definition. The
   underscore form is only the C spelling; scripts see the backslash name set at registration. */
ZEND_METHOD(Qxsso_Keyring, __construct);
ZEND_METHOD(Qxsso_Keyring, fromFile);
ZEND_METHOD(Qxsso_Keyring, fromIni);
ZEND_METHOD(Qxsso_Keyring, count);
ZEND_METHOD(Qxsso_Keyring, get);
ZEND_METHOD(Qxsso_Keyring, pairs);
ZEND_METHOD(Qxsso_Keyring, make);
ZEND_METHOD(Qxsso_Keyring, sign);
ZEND_METHOD(Qxsso_Keyring, verify);
ZEND_METHOD(Qxsso_Policy, __construct);
ZEND_METHOD(Qxsso_Policy, check);
ZEND_METHOD(Qxsso_Identity, __construct);

/* ZEND_NS_FALIAS separates the script's name from the C symbol: a script calls
   Qxsso\cookie_from_header, and the engine runs the handler for Qxsso_cookie_from_header. The
   table carries no length, so the engine reads entries until ZEND_FE_END; an entry placed after it
   would be ignored. */
static const zend_function_entry ext_functions[] = {
    ZEND_NS_FALIAS("Qxsso", cookie_from_header, Qxsso_cookie_from_header,
                   arginfo_Qxsso_cookie_from_header) ZEND_FE_END};

/* Each entry ties a PHP method name to its handler, its argument description and its access flags.
   fromFile and fromIni are static because they are declared to return a Keyring and so are called
   without one; the others need an instance. count takes no arguments and returns an int, which is
   the signature Countable asks for. */
static const zend_function_entry class_Qxsso_Keyring_methods[] = {
    ZEND_ME(Qxsso_Keyring, __construct, arginfo_class_Qxsso_Keyring___construct,
            ZEND_ACC_PUBLIC) ZEND_ME(Qxsso_Keyring, fromFile, arginfo_class_Qxsso_Keyring_fromFile,
                                     ZEND_ACC_PUBLIC | ZEND_ACC_STATIC)
        ZEND_ME(Qxsso_Keyring, fromIni, arginfo_class_Qxsso_Keyring_fromIni,
                ZEND_ACC_PUBLIC | ZEND_ACC_STATIC) ZEND_ME(Qxsso_Keyring, count,
                                                           arginfo_class_Qxsso_Keyring_count,
                                                           ZEND_ACC_PUBLIC)
            ZEND_ME(Qxsso_Keyring, get, arginfo_class_Qxsso_Keyring_get, ZEND_ACC_PUBLIC) ZEND_ME(
                Qxsso_Keyring, pairs, arginfo_class_Qxsso_Keyring_pairs, ZEND_ACC_PUBLIC)
                ZEND_ME(Qxsso_Keyring, make, arginfo_class_Qxsso_Keyring_make, ZEND_ACC_PUBLIC)
                    ZEND_ME(Qxsso_Keyring, sign, arginfo_class_Qxsso_Keyring_sign, ZEND_ACC_PUBLIC)
                        ZEND_ME(Qxsso_Keyring, verify, arginfo_class_Qxsso_Keyring_verify,
                                ZEND_ACC_PUBLIC) ZEND_FE_END};

/* The argument descriptions fix how the two classes meet: the constructor requires a Qxsso\Keyring
   and accepts an options array that defaults to [], and check is declared to return a
   Qxsso\Identity, never null. */
static const zend_function_entry class_Qxsso_Policy_methods[] = {
    ZEND_ME(Qxsso_Policy, __construct, arginfo_class_Qxsso_Policy___construct, ZEND_ACC_PUBLIC)
        ZEND_ME(Qxsso_Policy, check, arginfo_class_Qxsso_Policy_check, ZEND_ACC_PUBLIC)
            ZEND_FE_END};

/* ZEND_ACC_PRIVATE makes "new Qxsso\Identity" an error in a script, so Identity objects have to
   come from C code. Policy's check is the method declared to return one. */
static const zend_function_entry class_Qxsso_Identity_methods[] = {
    ZEND_ME(Qxsso_Identity, __construct, arginfo_class_Qxsso_Identity___construct, ZEND_ACC_PRIVATE)
        ZEND_FE_END};

/* A table with only the terminator adds no methods: the class inherits its constructor,
   getMessage, getCode and the rest from its parent. The eleven exception tables that follow are
   empty for the same reason. */
static const zend_function_entry class_Qxsso_Exception_methods[] = {ZEND_FE_END};

static const zend_function_entry class_Qxsso_NotFoundException_methods[] = {ZEND_FE_END};

static const zend_function_entry class_Qxsso_BadValueException_methods[] = {ZEND_FE_END};

static const zend_function_entry class_Qxsso_TooLongException_methods[] = {ZEND_FE_END};

static const zend_function_entry class_Qxsso_InvalidArgumentException_methods[] = {ZEND_FE_END};

static const zend_function_entry class_Qxsso_BadKeyFileException_methods[] = {ZEND_FE_END};

static const zend_function_entry class_Qxsso_WeakKeyException_methods[] = {ZEND_FE_END};

static const zend_function_entry class_Qxsso_UnsignedException_methods[] = {ZEND_FE_END};

static const zend_function_entry class_Qxsso_BadSignatureException_methods[] = {ZEND_FE_END};

static const zend_function_entry class_Qxsso_ExpiredException_methods[] = {ZEND_FE_END};

static const zend_function_entry class_Qxsso_NotSignedOnException_methods[] = {ZEND_FE_END};

static const zend_function_entry class_Qxsso_ForbiddenException_methods[] = {ZEND_FE_END};

/* The REGISTER_* macros use module_number without naming it as an argument, so the parameter must
   keep this name. It ties each constant to the extension that owns it. CONST_PERSISTENT keeps the
   constants from one request to the next, so this belongs in module startup, not in request
   startup. */
static void register_qxsso_symbols(int module_number)
{
    /* The macro measures the name with sizeof, so it must be a string literal and not a pointer.
       The doubled backslash is C escaping for one: scripts read Qxsso\VERSION. */
    REGISTER_STRING_CONSTANT("Qxsso\\VERSION", PHP_QXSSO_VERSION, CONST_PERSISTENT);
    /* The numbers come from the C library's own names rather than being repeated here, so the PHP
       constants follow the C values whenever the extension is rebuilt. */
    REGISTER_LONG_CONSTANT("Qxsso\\STATUS_NOT_FOUND", QXSSO_NOT_FOUND, CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("Qxsso\\STATUS_BAD_VALUE", QXSSO_BAD_VALUE, CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("Qxsso\\STATUS_TOO_LONG", QXSSO_TOO_LONG, CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("Qxsso\\STATUS_INVALID_ARGUMENT", QXSSO_INVALID_ARGUMENT,
                           CONST_PERSISTENT);
    /* Of the ten STATUS_ constants, this is the one with no exception class of a matching name
       below. */
    REGISTER_LONG_CONSTANT("Qxsso\\STATUS_NO_MEMORY", QXSSO_NO_MEMORY, CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("Qxsso\\STATUS_BAD_KEY_FILE", QXSSO_BAD_KEY_FILE, CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("Qxsso\\STATUS_UNSIGNED", QXSSO_UNSIGNED, CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("Qxsso\\STATUS_BAD_SIGNATURE", QXSSO_BAD_SIGNATURE, CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("Qxsso\\STATUS_EXPIRED", QXSSO_EXPIRED, CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("Qxsso\\STATUS_WEAK_KEY", QXSSO_WEAK_KEY, CONST_PERSISTENT);
    /* REASON_ is a second family with its own C constants. Six names, such as TOO_LONG and
       EXPIRED, occur in both families, but nothing here makes their numbers agree, so a reason
       must not be compared with a STATUS_ constant. */
    REGISTER_LONG_CONSTANT("Qxsso\\REASON_NO_COOKIE", QXSSO_REASON_NO_COOKIE, CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("Qxsso\\REASON_TOO_LONG", QXSSO_REASON_TOO_LONG, CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("Qxsso\\REASON_NO_USER", QXSSO_REASON_NO_USER, CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("Qxsso\\REASON_EMPTY_USER", QXSSO_REASON_EMPTY_USER, CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("Qxsso\\REASON_BAD_VALUE", QXSSO_REASON_BAD_VALUE, CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("Qxsso\\REASON_UNSIGNED", QXSSO_REASON_UNSIGNED, CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("Qxsso\\REASON_BAD_SIGNATURE", QXSSO_REASON_BAD_SIGNATURE,
                           CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("Qxsso\\REASON_EXPIRED", QXSSO_REASON_EXPIRED, CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("Qxsso\\REASON_WEAK_KEY", QXSSO_REASON_WEAK_KEY, CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("Qxsso\\REASON_CONTROL_CHAR", QXSSO_REASON_CONTROL_CHAR,
                           CONST_PERSISTENT);
    REGISTER_LONG_CONSTANT("Qxsso\\REASON_RULE_FAILED", QXSSO_REASON_RULE_FAILED, CONST_PERSISTENT);
}

/* Countable comes in as a parameter because the interface must already be registered when this
   runs. Implementing it lets a script write count($ring) as well as $ring->count(). */
static zend_class_entry *register_class_Qxsso_Keyring(zend_class_entry *class_entry_Countable)
{
    /* ce is only a template on the stack. Registration copies it into a lasting entry, so
       class_entry is the pointer to change and return; changes made to ce after registration have
       no effect. */
    zend_class_entry ce, *class_entry;

    /* The namespace and class name are joined at compile time into Qxsso\Keyring, so both must be
       string literals. */
    INIT_NS_CLASS_ENTRY(ce, "Qxsso", "Keyring", class_Qxsso_Keyring_methods);
    class_entry = zend_register_internal_class_ex(&ce, NULL);
    /* The flags are added with |= because registration has already set some of its own, which a
       plain assignment would erase. They forbid subclasses, make writing an undeclared property an
       error, and make serialize() throw. */
    class_entry->ce_flags |=
        ZEND_ACC_FINAL | ZEND_ACC_NO_DYNAMIC_PROPERTIES | ZEND_ACC_NOT_SERIALIZABLE;
    /* The 1 is the number of interface arguments that follow. Adding an interface means raising it
       too, or the extra one is not read. */
    zend_class_implements(class_entry, 1, class_entry_Countable);

    return class_entry;
}

/* No PHP property is declared for the ring or the options handed to the constructor, and the flags
   below refuse dynamic ones. The class has no parent and no interface. */
static zend_class_entry *register_class_Qxsso_Policy(void)
{
    zend_class_entry ce, *class_entry;

    INIT_NS_CLASS_ENTRY(ce, "Qxsso", "Policy", class_Qxsso_Policy_methods);
    class_entry = zend_register_internal_class_ex(&ce, NULL);
    class_entry->ce_flags |=
        ZEND_ACC_FINAL | ZEND_ACC_NO_DYNAMIC_PROPERTIES | ZEND_ACC_NOT_SERIALIZABLE;

    return class_entry;
}

/* Builds the result class: two public, typed, read-only properties and a private constructor, so a
   script can read an Identity but neither create one with new nor alter its properties. */
static zend_class_entry *register_class_Qxsso_Identity(void)
{
    zend_class_entry ce, *class_entry;

    INIT_NS_CLASS_ENTRY(ce, "Qxsso", "Identity", class_Qxsso_Identity_methods);
    class_entry = zend_register_internal_class_ex(&ce, NULL);
    class_entry->ce_flags |=
        ZEND_ACC_FINAL | ZEND_ACC_NO_DYNAMIC_PROPERTIES | ZEND_ACC_NOT_SERIALIZABLE;

    /* UNDEF means "not yet initialised", which differs from null. Read-only properties cannot have
       a default, and reading one in this state throws an Error, so the C code that creates an
       Identity must fill both properties before handing it out. */
    zval property_user_default_value;
    ZVAL_UNDEF(&property_user_default_value);
    /* The last argument, 1, asks for persistent memory: the class outlives the request, while
       ordinary request memory is freed at its end. sizeof counts the closing NUL, so "user" gives
       5 - 1 = 4. */
    zend_string *property_user_name = zend_string_init("user", sizeof("user") - 1, 1);
    /* The mask holds MAY_BE_STRING alone, so null is not an accepted value. The NULL before it
       means there is no doc comment. */
    zend_declare_typed_property(class_entry, property_user_name, &property_user_default_value,
                                ZEND_ACC_PUBLIC | ZEND_ACC_READONLY, NULL,
                                (zend_type)ZEND_TYPE_INIT_MASK(MAY_BE_STRING));
    /* Gives up this function's own reference to the name; the class's property table holds its
       own. */
    zend_string_release(property_user_name);

    zval property_pairs_default_value;
    ZVAL_UNDEF(&property_pairs_default_value);
    zend_string *property_pairs_name = zend_string_init("pairs", sizeof("pairs") - 1, 1);
    /* Read-only covers the array's contents too: PHP arrays are values, so $identity->pairs['x'] =
       'y' counts as changing the property and throws. */
    zend_declare_typed_property(class_entry, property_pairs_name, &property_pairs_default_value,
                                ZEND_ACC_PUBLIC | ZEND_ACC_READONLY, NULL,
                                (zend_type)ZEND_TYPE_INIT_MASK(MAY_BE_ARRAY));
    zend_string_release(property_pairs_name);

    return class_entry;
}

/* Root of the extension's exceptions. The eleven classes below take it as their parent, so catch
   (\Qxsso\Exception $e) catches them all, and it must be registered before any of them. */
static zend_class_entry *register_class_Qxsso_Exception(zend_class_entry *class_entry_Exception)
{
    zend_class_entry ce, *class_entry;

    INIT_NS_CLASS_ENTRY(ce, "Qxsso", "Exception", class_Qxsso_Exception_methods);
    /* Passing PHP's Exception as the parent is what makes the class throwable; it also brings the
       message, code, previous exception and stack trace. */
    class_entry = zend_register_internal_class_ex(&ce, class_entry_Exception);

    return class_entry;
}

/* The argument must be the entry returned by register_class_Qxsso_Exception. With NULL the class
   would still register, but with no parent, so it could not be thrown. The same holds for the ten
   functions after this one. */
static zend_class_entry *
register_class_Qxsso_NotFoundException(zend_class_entry *class_entry_Qxsso_Exception)
{
    zend_class_entry ce, *class_entry;

    INIT_NS_CLASS_ENTRY(ce, "Qxsso", "NotFoundException", class_Qxsso_NotFoundException_methods);
    class_entry = zend_register_internal_class_ex(&ce, class_entry_Qxsso_Exception);

    return class_entry;
}

/* A sibling of NotFoundException, not a kind of it: a catch for one lets the other pass. */
static zend_class_entry *
register_class_Qxsso_BadValueException(zend_class_entry *class_entry_Qxsso_Exception)
{
    zend_class_entry ce, *class_entry;

    INIT_NS_CLASS_ENTRY(ce, "Qxsso", "BadValueException", class_Qxsso_BadValueException_methods);
    class_entry = zend_register_internal_class_ex(&ce, class_entry_Qxsso_Exception);

    return class_entry;
}

static zend_class_entry *
register_class_Qxsso_TooLongException(zend_class_entry *class_entry_Qxsso_Exception)
{
    zend_class_entry ce, *class_entry;

    INIT_NS_CLASS_ENTRY(ce, "Qxsso", "TooLongException", class_Qxsso_TooLongException_methods);
    class_entry = zend_register_internal_class_ex(&ce, class_entry_Qxsso_Exception);

    return class_entry;
}

/* Despite the shared short name, this does not descend from PHP's global
   \InvalidArgumentException, so a catch for that class misses it. */
static zend_class_entry *
register_class_Qxsso_InvalidArgumentException(zend_class_entry *class_entry_Qxsso_Exception)
{
    zend_class_entry ce, *class_entry;

    INIT_NS_CLASS_ENTRY(ce, "Qxsso", "InvalidArgumentException",
                        class_Qxsso_InvalidArgumentException_methods);
    class_entry = zend_register_internal_class_ex(&ce, class_entry_Qxsso_Exception);

    return class_entry;
}

static zend_class_entry *
register_class_Qxsso_BadKeyFileException(zend_class_entry *class_entry_Qxsso_Exception)
{
    zend_class_entry ce, *class_entry;

    INIT_NS_CLASS_ENTRY(ce, "Qxsso", "BadKeyFileException",
                        class_Qxsso_BadKeyFileException_methods);
    class_entry = zend_register_internal_class_ex(&ce, class_entry_Qxsso_Exception);

    return class_entry;
}

/* Separate from BadKeyFileException: code that wants to handle both must name both or catch the
   base class. */
static zend_class_entry *
register_class_Qxsso_WeakKeyException(zend_class_entry *class_entry_Qxsso_Exception)
{
    zend_class_entry ce, *class_entry;

    INIT_NS_CLASS_ENTRY(ce, "Qxsso", "WeakKeyException", class_Qxsso_WeakKeyException_methods);
    class_entry = zend_register_internal_class_ex(&ce, class_entry_Qxsso_Exception);

    return class_entry;
}

static zend_class_entry *
register_class_Qxsso_UnsignedException(zend_class_entry *class_entry_Qxsso_Exception)
{
    zend_class_entry ce, *class_entry;

    INIT_NS_CLASS_ENTRY(ce, "Qxsso", "UnsignedException", class_Qxsso_UnsignedException_methods);
    class_entry = zend_register_internal_class_ex(&ce, class_entry_Qxsso_Exception);

    return class_entry;
}

/* Not related to UnsignedException except through the base class, so a script can tell the two
   apart by type. */
static zend_class_entry *
register_class_Qxsso_BadSignatureException(zend_class_entry *class_entry_Qxsso_Exception)
{
    zend_class_entry ce, *class_entry;

    INIT_NS_CLASS_ENTRY(ce, "Qxsso", "BadSignatureException",
                        class_Qxsso_BadSignatureException_methods);
    class_entry = zend_register_internal_class_ex(&ce, class_entry_Qxsso_Exception);

    return class_entry;
}

/* Adds no property of its own, so a handler has only the inherited message, code and previous
   exception to read. */
static zend_class_entry *
register_class_Qxsso_ExpiredException(zend_class_entry *class_entry_Qxsso_Exception)
{
    zend_class_entry ce, *class_entry;

    INIT_NS_CLASS_ENTRY(ce, "Qxsso", "ExpiredException", class_Qxsso_ExpiredException_methods);
    class_entry = zend_register_internal_class_ex(&ce, class_entry_Qxsso_Exception);

    return class_entry;
}

/* Neither this class nor ForbiddenException has a STATUS_ or REASON_ constant of the same name,
   unlike the nine exceptions registered above them. */
static zend_class_entry *
register_class_Qxsso_NotSignedOnException(zend_class_entry *class_entry_Qxsso_Exception)
{
    zend_class_entry ce, *class_entry;

    INIT_NS_CLASS_ENTRY(ce, "Qxsso", "NotSignedOnException",
                        class_Qxsso_NotSignedOnException_methods);
    class_entry = zend_register_internal_class_ex(&ce, class_entry_Qxsso_Exception);

    return class_entry;
}

static zend_class_entry *
register_class_Qxsso_ForbiddenException(zend_class_entry *class_entry_Qxsso_Exception)
{
    zend_class_entry ce, *class_entry;

    INIT_NS_CLASS_ENTRY(ce, "Qxsso", "ForbiddenException", class_Qxsso_ForbiddenException_methods);
    class_entry = zend_register_internal_class_ex(&ce, class_entry_Qxsso_Exception);

    return class_entry;
}
