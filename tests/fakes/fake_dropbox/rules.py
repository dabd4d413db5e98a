"""The service's request rules: error answers, argument decoding and
strict argument checking.

Arguments are described by small type objects (Str, Bool, UInt, Struct,
Union, ...). Checking an argument against its type gives the plain Python
value or raises BadRequest, which the server answers with 400 and a
plain-text message, as the service does for malformed arguments."""

import json
import re
import time
import unicodedata


class ApiAnswer(Exception):
    """An answer that ends the handling of a request early."""

    status = 500

    def body(self):
        raise NotImplementedError

    content_type = "application/json"
    headers = ()


class BadRequest(ApiAnswer):
    """400, plain text."""

    status = 400
    content_type = "text/plain; charset=utf-8"

    def __init__(self, message):
        super().__init__(message)
        self.message = message

    def body(self):
        return self.message.encode("utf-8")

    def summary(self):
        return self.message


def error_summary(error):
    """Builds "tag/subtag/.." from a tagged error value."""
    parts = []
    value = error
    while isinstance(value, dict) and isinstance(value.get(".tag"), str):
        tag = value[".tag"]
        parts.append(tag)
        value = value.get(tag)
    return "/".join(parts) + "/.."


def tagged(*path, **members):
    """tagged("path", "conflict", "file") gives
    {".tag": "path", "path": {".tag": "conflict", "conflict": {".tag": "file"}}};
    members go into the innermost value."""
    inner = {".tag": path[-1]}
    inner.update(members)
    for tag in reversed(path[:-1]):
        inner = {".tag": tag, tag: inner}
    return inner


class RouteError(ApiAnswer):
    """409, the route's own error document."""

    status = 409

    def __init__(self, error, summary=None):
        super().__init__(summary or error_summary(error))
        self.error = error
        self.summary_text = summary or error_summary(error)

    def document(self):
        return {"error_summary": self.summary_text, "error": self.error}

    def body(self):
        return json.dumps(self.document()).encode("ascii")

    def summary(self):
        return self.summary_text


class AuthError(ApiAnswer):
    """401, a token problem."""

    status = 401

    def __init__(self, tag):
        super().__init__(tag)
        self.tag = tag

    def body(self):
        return json.dumps({"error_summary": self.tag + "/..",
                           "error": {".tag": self.tag}}).encode("ascii")

    def summary(self):
        return self.tag + "/.."


class RawAnswer(ApiAnswer):
    """Any status with a given body (faults, OAuth errors, pages)."""

    def __init__(self, status, body, content_type="application/json", headers=()):
        super().__init__(status)
        self.status = status
        self.raw = body if isinstance(body, bytes) else body.encode("utf-8")
        self.content_type = content_type
        self.headers = tuple(headers)

    def body(self):
        return self.raw

    def summary(self):
        return None


# --- argument types -------------------------------------------------------

_TYPE_NAMES = {dict: "object", list: "list", str: "string", bool: "boolean",
               int: "integer", float: "float", type(None): "null"}


def _got(value):
    return _TYPE_NAMES.get(type(value), type(value).__name__)


class ArgError(Exception):
    def __init__(self, where, message):
        super().__init__(message)
        self.where = where
        self.message = message

    def text(self):
        return (".".join(self.where) + ": " if self.where else "") + self.message


class Type:
    def check(self, value, where):
        raise NotImplementedError


class Str(Type):
    def __init__(self, pattern=None, max_len=None):
        self.pattern = re.compile(pattern, re.S) if pattern else None
        self.pattern_text = pattern
        self.max_len = max_len

    def check(self, value, where):
        if not isinstance(value, str):
            raise ArgError(where, "expected string, got %s" % _got(value))
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            raise ArgError(where, "invalid UTF-16 surrogate in string")
        if self.max_len is not None and len(value) > self.max_len:
            raise ArgError(where, "string too long")
        if self.pattern and not self.pattern.fullmatch(value):
            raise ArgError(where, "'%s' did not match pattern '%s'"
                           % (value, self.pattern_text))
        return value


class Timestamp(Str):
    def check(self, value, where):
        value = super().check(value, where)
        try:
            time.strptime(value, "%Y-%m-%dT%H:%M:%SZ")
        except ValueError:
            raise ArgError(where, "timestamp '%s' does not match format "
                           "'%%Y-%%m-%%dT%%H:%%M:%%SZ'" % value)
        return value


class Bool(Type):
    def check(self, value, where):
        if not isinstance(value, bool):
            raise ArgError(where, "expected boolean, got %s" % _got(value))
        return value


class UInt(Type):
    def __init__(self, minimum=0, maximum=2**64 - 1):
        self.minimum = minimum
        self.maximum = maximum

    def check(self, value, where):
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise ArgError(where, "expected integer, got %s" % _got(value))
        if isinstance(value, float):
            if value != int(value):
                raise ArgError(where, "expected integer, got float")
            value = int(value)
        if value < self.minimum or value > self.maximum:
            raise ArgError(where, "%d is not within [%d, %d]"
                           % (value, self.minimum, self.maximum))
        return value


class List(Type):
    def __init__(self, item):
        self.item = item

    def check(self, value, where):
        if not isinstance(value, list):
            raise ArgError(where, "expected list, got %s" % _got(value))
        return [self.item.check(v, where + [str(i)]) for i, v in enumerate(value)]


class Any(Type):
    def check(self, value, where):
        return value


class Field:
    def __init__(self, type_, default=None, required=False, nullable=False):
        self.type = type_
        self.default = default
        self.required = required
        self.nullable = nullable


def Req(type_):
    return Field(type_, required=True)


def Opt(type_, default=None):
    return Field(type_, default=default, nullable=True)


class Struct(Type):
    """An object with known fields; an unknown field is an error."""

    def __init__(self, **fields):
        self.fields = fields

    def check(self, value, where):
        if not isinstance(value, dict):
            raise ArgError(where, "expected object, got %s" % _got(value))
        out = {}
        for key in value:
            if key not in self.fields:
                raise ArgError(where, "unknown field '%s'" % key)
        for key, field in self.fields.items():
            if key not in value:
                if field.required:
                    raise ArgError(where, "missing required field '%s'" % key)
                out[key] = field.default
                continue
            v = value[key]
            if v is None and field.nullable and not field.required:
                out[key] = field.default
                continue
            out[key] = field.type.check(v, where + [key])
        return out


class Union(Type):
    """A tagged value: "tag" for a member without value, or
    {".tag": tag, tag: value} / {".tag": tag, fields...}. Returns
    (tag, value)."""

    def __init__(self, **members):
        self.members = members

    def check(self, value, where):
        if isinstance(value, str):
            tag, rest = value, None
        elif isinstance(value, dict):
            tag = value.get(".tag")
            if not isinstance(tag, str):
                raise ArgError(where, "missing '.tag' key")
            rest = value
        else:
            raise ArgError(where, "expected object or string, got %s" % _got(value))
        if tag not in self.members:
            raise ArgError(where, "unknown tag '%s'" % tag)
        member = self.members[tag]
        if member is None:
            if rest is not None and set(rest) - {".tag"}:
                raise ArgError(where, "unexpected fields for tag '%s'" % tag)
            return (tag, None)
        if rest is None:
            raise ArgError(where, "tag '%s' requires a value" % tag)
        if isinstance(member, Struct):
            inner = {k: v for k, v in rest.items() if k != ".tag"}
            return (tag, member.check(inner, where))
        if tag not in rest:
            raise ArgError(where, "tag '%s' requires a value" % tag)
        if set(rest) - {".tag", tag}:
            raise ArgError(where, "unexpected fields for tag '%s'" % tag)
        return (tag, member.check(rest[tag], where + [tag]))


class Void(Type):
    """A route without argument: only null."""

    def check(self, value, where):
        if value is not None:
            raise ArgError(where, "expected null, got %s" % _got(value))
        return None


class Nullable(Type):
    """null, or the inner type (null gives the inner defaults)."""

    def __init__(self, inner):
        self.inner = inner

    def check(self, value, where):
        if value is None:
            return self.inner.check({}, where)
        return self.inner.check(value, where)


# --- decoding -------------------------------------------------------------

def decode_json_body(raw, route):
    """The JSON body of an RPC call: UTF-8 JSON, "null" for no argument."""
    if raw.strip() == b"":
        return None
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        raise BadRequest('Error in call to API function "%s": request body: '
                         'could not decode input as UTF-8' % route)
    try:
        return json.loads(text)
    except ValueError:
        raise BadRequest('Error in call to API function "%s": request body: '
                         'could not decode input as JSON' % route)


def decode_arg_header(raw, route):
    """The Dropbox-API-Arg header: plain ASCII JSON. The header reaches us
    decoded as Latin-1, so every character above 0x7E is a raw byte the
    client failed to escape."""
    if raw is None:
        raise BadRequest('Error in call to API function "%s": Must provide '
                         'HTTP header "Dropbox-API-Arg" or URL parameter "arg".' % route)
    for ch in raw:
        if ord(ch) >= 0x7F or (ord(ch) < 0x20 and ch not in "\t"):
            raise BadRequest('Error in call to API function "%s": HTTP header '
                             '"Dropbox-API-Arg": could not decode input as JSON: '
                             'the header contains a byte outside printable ASCII '
                             '(0x%02x); characters from U+007F on must be '
                             'written as \\uXXXX escapes' % (route, ord(ch)))
    try:
        return json.loads(raw)
    except ValueError:
        raise BadRequest('Error in call to API function "%s": HTTP header '
                         '"Dropbox-API-Arg": could not decode input as JSON' % route)


def check_arg(value, type_, route, source="request body"):
    try:
        return type_.check(value, [])
    except ArgError as e:
        raise BadRequest('Error in call to API function "%s": %s: %s'
                         % (route, source, e.text()))


def media_type(value):
    return (value or "").split(";", 1)[0].strip().lower()


RPC_CONTENT_TYPES = ("application/json", "application/json; charset=utf-8",
                     "text/plain; charset=dropbox-cors-hack")


def check_rpc_content_type(value, route):
    norm = ";".join(p.strip() for p in (value or "").lower().split(";")).replace(";", "; ")
    if norm not in RPC_CONTENT_TYPES:
        raise BadRequest('Error in call to API function "%s": Bad HTTP '
                         '"Content-Type" header: "%s".  Expecting one of '
                         '"application/json", "application/json; charset=utf-8", '
                         '"text/plain; charset=dropbox-cors-hack".' % (route, value or ""))


def check_upload_content_type(value, route):
    if media_type(value) != "application/octet-stream":
        raise BadRequest('Error in call to API function "%s": Bad HTTP '
                         '"Content-Type" header: "%s".  Expecting one of '
                         '"application/octet-stream", '
                         '"text/plain; charset=dropbox-cors-hack".' % (route, value or ""))


# Besides none: the types widely used clients send with a download and
# the service takes; a form type (curl -d) is refused.
DOWNLOAD_CONTENT_TYPES = ("text/plain", "text/plain; charset=utf-8",
                          "application/octet-stream", "application/octet-stream; charset=utf-8")


def check_download_content_type(value, route):
    if value is None or value.strip() == "":
        return
    norm = "; ".join(p.strip() for p in value.lower().split(";"))
    if norm not in DOWNLOAD_CONTENT_TYPES:
        raise BadRequest('Error in call to API function "%s": Bad HTTP '
                         '"Content-Type" header: "%s".  Expecting no '
                         'Content-Type, an empty one, or one of "text/plain", '
                         '"text/plain; charset=utf-8", "application/octet-stream", '
                         '"application/octet-stream; charset=utf-8".' % (route, value))


# --- paths ----------------------------------------------------------------

PATH_PATTERN = r"(/(.|[\r\n])*|id:.*)|(rev:[0-9a-f]{9,})|(ns:[0-9]+(/.*)?)"
PATH_ROOT_PATTERN = r"(/(.|[\r\n])*)?|id:.*|(ns:[0-9]+(/.*)?)"
WRITE_PATH_PATTERN = r"(/(.|[\r\n])*)|(ns:[0-9]+(/.*)?)|(id:.*)"
DOWNLOAD_PATH_PATTERN = r"(/(.|[\r\n])*|id:.*)|(rev:[0-9a-f]{9,})|(ns:[0-9]+(/.*)?)"

DISALLOWED_NAMES = {"desktop.ini", "thumbs.db", ".ds_store", "icon\r",
                    ".dropbox", ".dropbox.attr"}


def nfc(text):
    return unicodedata.normalize("NFC", text)


def lower(text):
    return nfc(text).lower()


def split_path(path, lookup_tag):
    """"/A/b" -> ["A", "b"] in NFC; malformed paths give a 409 with the
    error under lookup_tag."""
    if path.startswith("//"):
        # what a client sends when it joins the root "/" and a name; the
        # service takes it as the one path
        path = "/" + path.lstrip("/")
    if path == "" or path == "/":
        return []
    if not path.startswith("/") or path.endswith("/"):
        raise RouteError(tagged(lookup_tag, "malformed_path"))
    parts = nfc(path[1:]).split("/")
    for p in parts:
        if p in ("", ".", "..") or "\0" in p or len(p) > 255:
            raise RouteError(tagged(lookup_tag, "malformed_path"))
    return parts


def is_disallowed(name):
    return name.lower() in DISALLOWED_NAMES


def check_names(parts, error_tag):
    """The service stores none of the disallowed names anywhere in a path:
    not as the entry written, nor as a folder it would make on the way."""
    for p in parts:
        if is_disallowed(p):
            raise RouteError(tagged(error_tag, "disallowed_name"))
