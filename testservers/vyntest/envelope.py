"""The `cmd` envelope: one XML element per command, written and read as the client's protocol
lays it down.

Written form: compact (no declaration, no line breaks), attributes in the order set, an empty
element as `<name a="v" />`, values escaped with &lt; &gt; &quot; &apos; &amp; and &#xHH; for
bytes below 0x20, except an ampersand that starts a two-character hexadecimal reference
("&#x" + 2 characters + ";"), which is kept. A value holding a double quote is enclosed in
apostrophes.

Read form: the text must start (after white space) with the element's start tag; anything after
the element's end tag is ignored; "&#x" not followed by exactly two characters and ";" is literal
text; the root must be named "cmd" exactly.
"""


class EnvelopeError(ValueError):
    """A text that is not one well-formed `cmd` element."""


class Element:
    """One XML element: name, attributes in order, child elements and optional text content."""

    __slots__ = ("name", "attrs", "children", "text")

    def __init__(self, name, attrs=None, children=None, text=None):
        self.name = name
        self.attrs = list(attrs or [])
        self.children = list(children or [])
        self.text = text

    # -- attributes --------------------------------------------------------------------------
    def get_attr(self, key, default=None):
        for k, v in self.attrs:
            if k == key:
                return v
        return default

    def set_attr(self, key, value):
        value = _to_text(value)
        for i, (k, _) in enumerate(self.attrs):
            if k == key:
                self.attrs[i] = (k, value)
                return self
        self.attrs.append((key, value))
        return self

    # -- children ----------------------------------------------------------------------------
    def child(self, name):
        """The first child of that name, or None."""
        for c in self.children:
            if c.name == name:
                return c
        return None

    def children_named(self, name):
        return [c for c in self.children if c.name == name]

    def add(self, key, value):
        """Adds a field child `<key val="value" />`; returns self for chaining."""
        self.children.append(Element(key, [("val", _to_text(value))]))
        return self

    def val(self, key, default=None):
        """The `val` attribute of the first child named key, or default."""
        c = self.child(key)
        if c is None:
            return default
        return c.get_attr("val", default)

    def int_val(self, key, default=None):
        v = self.val(key)
        return default if v is None else atoi(v)

    # -- command envelope --------------------------------------------------------------------
    @property
    def cmd_id(self):
        """The command id cut to 16 bits, or None when the element has no `id`."""
        v = self.get_attr("id")
        return None if v is None else atoi(v) & 0xFFFF

    def to_text(self):
        return serialize(self)

    def to_bytes(self):
        return serialize(self).encode("utf-8", "surrogateescape")

    def to_json(self):
        """A plain structure for the received-command record."""
        out = {"name": self.name}
        if self.attrs:
            out["attrs"] = [[k, v] for k, v in self.attrs]
        if self.children:
            out["children"] = [c.to_json() for c in self.children]
        if self.text is not None:
            out["text"] = self.text
        return out

    def __repr__(self):
        return "Element(%s)" % serialize(self)


def cmd(cmd_id, ver=None, fields=()):
    """Builds a `cmd` element: id (16-bit decimal), optional ver, then the fields in order.

    Each field is (key, value) or an Element (a group or list entry)."""
    e = Element("cmd", [("id", str(int(cmd_id) & 0xFFFF))])
    if ver is not None:
        e.set_attr("ver", ver)
    for f in fields:
        if isinstance(f, Element):
            e.children.append(f)
        else:
            key, value = f
            e.add(key, value)
    return e


def _to_text(value):
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, int):
        return "%d" % value
    if isinstance(value, bytes):
        return value.decode("utf-8", "surrogateescape")
    return str(value)


def atoi(text):
    """The C library's atoi: leading blanks, an optional sign, digits up to the first other
    character; 0 when there are none. The result wraps to a signed 32-bit value."""
    s = text.lstrip(" \t\n\v\f\r")
    sign = 1
    if s[:1] in ("+", "-"):
        if s[0] == "-":
            sign = -1
        s = s[1:]
    n = 0
    for ch in s:
        if "0" <= ch <= "9":
            n = n * 10 + (ord(ch) - 48)
        else:
            break
    n = (sign * n) & 0xFFFFFFFF
    return n - 0x100000000 if n & 0x80000000 else n


# ----------------------------------------------------------------------------------------------
# Writing

def _is_two_char_hex_ref(s, i):
    # s[i] == '&': "&#x" then exactly two characters and ';'
    return s.startswith("&#x", i) and len(s) >= i + 6 and s[i + 5] == ";" and ";" not in s[i + 3:i + 5]


def escape(s):
    out = []
    i = 0
    n = len(s)
    while i < n:
        c = s[i]
        if c == "&":
            if _is_two_char_hex_ref(s, i):
                out.append(s[i:i + 6])
                i += 6
                continue
            out.append("&amp;")
        elif c == "<":
            out.append("&lt;")
        elif c == ">":
            out.append("&gt;")
        elif c == '"':
            out.append("&quot;")
        elif c == "'":
            out.append("&apos;")
        elif ord(c) < 0x20:
            out.append("&#x%02X;" % ord(c))
        else:
            out.append(c)
        i += 1
    return "".join(out)


def serialize(e):
    parts = []
    _write(e, parts)
    return "".join(parts)


def _write(e, parts):
    parts.append("<" + e.name)
    for k, v in e.attrs:
        if '"' in v:
            parts.append(" %s='%s'" % (k, escape(v)))
        else:
            parts.append(' %s="%s"' % (k, escape(v)))
    if not e.children and e.text is None:
        parts.append(" />")
        return
    parts.append(">")
    if e.text is not None:
        parts.append(escape(e.text))
    for c in e.children:
        _write(c, parts)
    parts.append("</%s>" % e.name)


# ----------------------------------------------------------------------------------------------
# Reading

_ENTITIES = {"amp": "&", "lt": "<", "gt": ">", "quot": '"', "apos": "'"}


def _literal_hex_refs(s):
    """Every "&#x" that is not followed by exactly two characters and ";" becomes literal."""
    out = []
    i = 0
    while True:
        j = s.find("&#x", i)
        if j < 0:
            out.append(s[i:])
            break
        out.append(s[i:j])
        if _is_two_char_hex_ref(s, j):
            out.append(s[j:j + 6])
            i = j + 6
        else:
            out.append("&amp;#x")
            i = j + 3
    return "".join(out)


def _is_name_start(c):
    return c.isalpha() or c in "_:" or ord(c) >= 0x80


def _is_name_char(c):
    return c.isalnum() or c in "_:.-" or ord(c) >= 0x80


class _Parser:
    def __init__(self, s):
        self.s = s
        self.i = 0

    def fail(self, what):
        raise EnvelopeError("%s at offset %d" % (what, self.i))

    def skip_ws(self):
        s, n = self.s, len(self.s)
        while self.i < n and s[self.i] in " \t\r\n":
            self.i += 1

    def name(self):
        s, n = self.s, len(self.s)
        start = self.i
        if self.i >= n or not _is_name_start(s[self.i]):
            self.fail("name expected")
        while self.i < n and _is_name_char(s[self.i]):
            self.i += 1
        return s[start:self.i]

    def decode(self, raw):
        out = []
        i = 0
        n = len(raw)
        while i < n:
            c = raw[i]
            if c != "&":
                out.append(c)
                i += 1
                continue
            end = raw.find(";", i + 1)
            if end < 0:
                out.append(c)
                i += 1
                continue
            ent = raw[i + 1:end]
            if ent in _ENTITIES:
                out.append(_ENTITIES[ent])
            elif ent.startswith("#x") and len(ent) > 2:
                try:
                    out.append(chr(int(ent[2:], 16)))
                except ValueError:
                    out.append(raw[i:end + 1])
            elif ent.startswith("#") and len(ent) > 1 and ent[1:].isdigit():
                out.append(chr(int(ent[1:])))
            else:
                out.append(c)
                i += 1
                continue
            i = end + 1
        return "".join(out)

    def element(self, depth=0):
        if depth > 256:
            self.fail("nesting too deep")
        s, n = self.s, len(self.s)
        if not s.startswith("<", self.i):
            self.fail("'<' expected")
        self.i += 1
        e = Element(self.name())
        seen = set()
        while True:
            self.skip_ws()
            if self.i >= n:
                self.fail("unterminated start tag")
            if s.startswith("/>", self.i):
                self.i += 2
                return e
            if s[self.i] == ">":
                self.i += 1
                break
            key = self.name()
            self.skip_ws()
            if not s.startswith("=", self.i):
                self.fail("'=' expected")
            self.i += 1
            self.skip_ws()
            if self.i >= n or s[self.i] not in "\"'":
                self.fail("quoted value expected")
            q = s[self.i]
            end = s.find(q, self.i + 1)
            if end < 0:
                self.fail("unterminated value")
            if key in seen:
                self.fail("duplicate attribute %s" % key)
            seen.add(key)
            e.attrs.append((key, self.decode(s[self.i + 1:end])))
            self.i = end + 1
        texts = []
        while True:
            if self.i >= n:
                self.fail("missing end tag of %s" % e.name)
            if s.startswith("</", self.i):
                self.i += 2
                name = self.name()
                self.skip_ws()
                if name != e.name or not s.startswith(">", self.i):
                    self.fail("mismatched end tag %s" % name)
                self.i += 1
                break
            if s.startswith("<!--", self.i):
                end = s.find("-->", self.i + 4)
                if end < 0:
                    self.fail("unterminated comment")
                self.i = end + 3
                continue
            if s.startswith("<![CDATA[", self.i):
                end = s.find("]]>", self.i + 9)
                if end < 0:
                    self.fail("unterminated CDATA")
                texts.append(s[self.i + 9:end])
                self.i = end + 3
                continue
            if s[self.i] == "<":
                e.children.append(self.element(depth + 1))
                continue
            end = s.find("<", self.i)
            if end < 0:
                end = n
            raw = s[self.i:end]
            self.i = end
            if raw.strip(" \t\r\n"):
                texts.append(" ".join(self.decode(raw).split()))
        if texts:
            e.text = "".join(texts)
        return e


def parse_element(text):
    """Parses the first element of a text (bytes or str); raises EnvelopeError."""
    if isinstance(text, (bytes, bytearray)):
        text = bytes(text).decode("utf-8", "surrogateescape")
    # a terminating NUL and anything after it is not part of the text
    nul = text.find("\0")
    if nul >= 0:
        text = text[:nul]
    p = _Parser(_literal_hex_refs(text))
    p.skip_ws()
    if p.i >= len(p.s):
        raise EnvelopeError("empty text")
    if not p.s.startswith("<", p.i) or p.i + 1 >= len(p.s) or not _is_name_start(p.s[p.i + 1]):
        p.fail("text does not begin with an element")
    return p.element()


def parse_cmd(text):
    """Parses a received command text; the root must be named "cmd" exactly."""
    e = parse_element(text)
    if e.name != "cmd":
        raise EnvelopeError("root element is %r, not 'cmd'" % e.name)
    return e


# ----------------------------------------------------------------------------------------------
# Script form (JSON) of elements

def from_json(spec):
    """Builds an element from its script form.

    A command: {"id": 1100, "ver": "1.0", "fields": [...]} or {"xml": "<cmd ... />"} (parsed).
    A field: ["Key", value] -> <Key val="value" />; {"name": ..., "attrs": [[k, v]...] or {k: v},
    "fields": [...], "text": "..."} -> a group, list entry or text-content element.
    """
    if isinstance(spec, Element):
        return spec
    if isinstance(spec, dict) and "xml" in spec:
        return parse_element(spec["xml"])
    if isinstance(spec, dict) and "id" in spec and "name" not in spec:
        e = cmd(spec["id"], spec.get("ver"))
        for f in spec.get("fields", []):
            e.children.append(_field_from_json(f))
        return e
    return _field_from_json(spec)


def _field_from_json(f):
    if isinstance(f, (list, tuple)):
        key, value = f
        return Element(key, [("val", _to_text(value))])
    if isinstance(f, dict):
        attrs = f.get("attrs", [])
        if isinstance(attrs, dict):
            attrs = list(attrs.items())
        e = Element(f["name"], [(k, _to_text(v)) for k, v in attrs])
        if "val" in f:
            e.set_attr("val", f["val"])
        for c in f.get("fields", f.get("children", [])):
            e.children.append(_field_from_json(c))
        if f.get("text") is not None:
            e.text = _to_text(f["text"])
        return e
    raise EnvelopeError("bad field spec %r" % (f,))
