<?php

/**
 * @generate-class-entries
 */

namespace Qxsso {
    /**
     * The extension's version, the version of the library it was built from.
     * @var string
     * @cvalue PHP_QXSSO_VERSION
     */
    const VERSION = UNKNOWN;

    /**
     * The library's status: the code of every other Qxsso exception.
     * @var int
     * @cvalue QXSSO_NOT_FOUND
     */
    const STATUS_NOT_FOUND = UNKNOWN;
    /**
     * @var int
     * @cvalue QXSSO_BAD_VALUE
     */
    const STATUS_BAD_VALUE = UNKNOWN;
    /**
     * @var int
     * @cvalue QXSSO_TOO_LONG
     */
    const STATUS_TOO_LONG = UNKNOWN;
    /**
     * @var int
     * @cvalue QXSSO_INVALID_ARGUMENT
     */
    const STATUS_INVALID_ARGUMENT = UNKNOWN;
    /**
     * @var int
     * @cvalue QXSSO_NO_MEMORY
     */
    const STATUS_NO_MEMORY = UNKNOWN;
    /**
     * @var int
     * @cvalue QXSSO_BAD_KEY_FILE
     */
    const STATUS_BAD_KEY_FILE = UNKNOWN;
    /**
     * @var int
     * @cvalue QXSSO_UNSIGNED
     */
    const STATUS_UNSIGNED = UNKNOWN;
    /**
     * @var int
     * @cvalue QXSSO_BAD_SIGNATURE
     */
    const STATUS_BAD_SIGNATURE = UNKNOWN;
    /**
     * @var int
     * @cvalue QXSSO_EXPIRED
     */
    const STATUS_EXPIRED = UNKNOWN;
    /**
     * @var int
     * @cvalue QXSSO_WEAK_KEY
     */
    const STATUS_WEAK_KEY = UNKNOWN;

    /**
     * Why a request is not signed on or is forbidden: the code of a
     * NotSignedOnException or ForbiddenException.
     * @var int
     * @cvalue QXSSO_REASON_NO_COOKIE
     */
    const REASON_NO_COOKIE = UNKNOWN;
    /**
     * @var int
     * @cvalue QXSSO_REASON_TOO_LONG
     */
    const REASON_TOO_LONG = UNKNOWN;
    /**
     * @var int
     * @cvalue QXSSO_REASON_NO_USER
     */
    const REASON_NO_USER = UNKNOWN;
    /**
     * @var int
     * @cvalue QXSSO_REASON_EMPTY_USER
     */
    const REASON_EMPTY_USER = UNKNOWN;
    /**
     * @var int
     * @cvalue QXSSO_REASON_BAD_VALUE
     */
    const REASON_BAD_VALUE = UNKNOWN;
    /**
     * @var int
     * @cvalue QXSSO_REASON_UNSIGNED
     */
    const REASON_UNSIGNED = UNKNOWN;
    /**
     * @var int
     * @cvalue QXSSO_REASON_BAD_SIGNATURE
     */
    const REASON_BAD_SIGNATURE = UNKNOWN;
    /**
     * @var int
     * @cvalue QXSSO_REASON_EXPIRED
     */
    const REASON_EXPIRED = UNKNOWN;
    /**
     * @var int
     * @cvalue QXSSO_REASON_WEAK_KEY
     */
    const REASON_WEAK_KEY = UNKNOWN;
    /**
     * @var int
     * @cvalue QXSSO_REASON_CONTROL_CHAR
     */
    const REASON_CONTROL_CHAR = UNKNOWN;
    /**
     * @var int
     * @cvalue QXSSO_REASON_RULE_FAILED
     */
    const REASON_RULE_FAILED = UNKNOWN;

    /**
     * The value of cookie $name in a Cookie header (repeated headers joined with
     * ", " as servers join them), still URL-escaped; null when absent.
     */
    function cookie_from_header(string $header, string $name = "QXSSO"): ?string {}

    /**
     * One or more cookie key strings, the first the current one.
     * @strict-properties
     * @not-serializable
     */
    final class Keyring implements \Countable
    {
        /** @param string[] $keys */
        public function __construct(array $keys) {}

        public static function fromFile(string $path, bool $allowShared = false): Keyring {}

        /** The ring of the qxsso.key_file setting, read when the module started. */
        public static function fromIni(): Keyring {}

        public function count(): int {}

        public function get(string $cookie, string $name, bool $signed = false, ?int $now = null, int $leeway = 0): string {}

        /** @return string[] names to values */
        public function pairs(string $cookie): array {}

        /** @param string[] $pairs names to values */
        public function make(array $pairs): string {}

        public function sign(string $cookie, ?int $expires = null): string {}

        public function verify(string $cookie, ?int $now = null, int $leeway = 0): int {}
    }

    /**
     * The sign-on check of one site: a keyring and its settings.
     * @strict-properties
     * @not-serializable
     */
    final class Policy
    {
        public function __construct(Keyring $ring, array $options = []) {}

        public function check(string $cookieHeader, ?int $now = null): Identity {}
    }

    /**
     * A signed-on user: the user pair's value and the exported pairs present.
     * @strict-properties
     * @not-serializable
     */
    final class Identity
    {
        public readonly string $user;
        /** @var string[] names to values */
        public readonly array $pairs;

        private function __construct() {}
    }

    class Exception extends \Exception {}
    class NotFoundException extends Exception {}
    class BadValueException extends Exception {}
    class TooLongException extends Exception {}
    class InvalidArgumentException extends Exception {}
    class BadKeyFileException extends Exception {}
    class WeakKeyException extends Exception {}
    class UnsignedException extends Exception {}
    class BadSignatureException extends Exception {}
    class ExpiredException extends Exception {}
    class NotSignedOnException extends Exception {}
    class ForbiddenException extends Exception {}
}
