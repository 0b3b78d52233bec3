import unittest

from vyntest import envelope
from vyntest.envelope import EnvelopeError


class WriteTest(unittest.TestCase):
    def test_compact_form(self):
        e = envelope.cmd(30008, "2.0", [("RoomID", 1234), ("RoomNodeID", "A1")])
        self.assertEqual(e.to_text(),
                         '<cmd id="30008" ver="2.0"><RoomID val="1234" /><RoomNodeID val="A1" /></cmd>')

    def test_values(self):
        cases = [
            ('say "hi"', "<A val='say &quot;hi&quot;' />"),
            ("a<b>&'c", '<A val="a&lt;b&gt;&amp;&apos;c" />'),
            ("&#x41;", '<A val="&#x41;" />'),
            ("&#x4;", '<A val="&amp;#x4;" />'),
            ("\x01\n", '<A val="&#x01;&#x0A;" />'),
            ("会议", '<A val="会议" />'),
            (-1, '<A val="-1" />'),
            (True, '<A val="1" />'),
        ]
        for value, text in cases:
            with self.subTest(value=value):
                e = envelope.Element("A").set_attr("val", value)
                self.assertEqual(e.to_text(), text)

    def test_groups_lists_and_text_content(self):
        e = envelope.from_json({"id": 6501, "ver": "4.0", "fields": [
            ["UserName", "u"],
            {"name": "Capability", "fields": [["Mode", 1], ["DownBitrate", 2]]},
            {"name": "Note", "text": "x<y"},
        ]})
        self.assertEqual(e.to_text(),
                         '<cmd id="6501" ver="4.0"><UserName val="u" /><Capability><Mode val="1" />'
                         '<DownBitrate val="2" /></Capability><Note>x&lt;y</Note></cmd>')


class ReadTest(unittest.TestCase):
    def test_round_trip(self):
        e = envelope.cmd(1100, None, [("PlatformType", 'p"q'), ("Ctl", "\x01&#x41;&#x4;")])
        back = envelope.parse_cmd(e.to_bytes())
        self.assertEqual(back.cmd_id, 1100)
        self.assertEqual(back.val("PlatformType"), 'p"q')
        # the two-digit reference is decoded, the one-digit form stays literal
        self.assertEqual(back.val("Ctl"), "\x01A&#x4;")

    def test_received_references(self):
        self.assertEqual(envelope.parse_cmd('<cmd id="1"><A val="&#x41;" /></cmd>').val("A"), "A")
        self.assertEqual(envelope.parse_cmd('<cmd id="1"><A val="&#x4;" /></cmd>').val("A"), "&#x4;")
        self.assertEqual(envelope.parse_cmd('<cmd id="1"><A val="&#x414;" /></cmd>').val("A"), "&#x414;")

    def test_ids(self):
        for text, cmd_id in [("1100", 1100), ("65537", 1), ("-1", 0xFFFF), (" 12abc", 12), ("x", 0)]:
            with self.subTest(text=text):
                self.assertEqual(envelope.parse_cmd('<cmd id="%s" />' % text).cmd_id, cmd_id)
        self.assertIsNone(envelope.parse_cmd("<cmd />").cmd_id)

    def test_trailing_text_ignored_and_leading_blanks_allowed(self):
        e = envelope.parse_cmd(' \n<cmd id="5"><A val="1" /></cmd><junk')
        self.assertEqual((e.cmd_id, e.int_val("A")), (5, 1))
        self.assertEqual(envelope.parse_cmd(b'<cmd id="5" />\x00garbage').cmd_id, 5)

    def test_refused_texts(self):
        cases = {
            "empty": "",
            "blank": "   ",
            "declaration": '<?xml version="1.0"?><cmd id="1" />',
            "comment first": '<!-- c --><cmd id="1" />',
            "other root": '<command id="1" />',
            "root case": '<CMD id="1" />',
            "unclosed": '<cmd id="1"><A val="1" />',
            "mismatched": '<cmd id="1"></cnd>',
            "bad attribute": "<cmd id=1 />",
            "duplicate attribute": '<cmd id="1" id="2" />',
            "text only": "hello",
        }
        for name, text in cases.items():
            with self.subTest(name):
                with self.assertRaises(EnvelopeError):
                    envelope.parse_cmd(text)

    def test_lists_in_document_order(self):
        e = envelope.parse_cmd('<cmd id="1100"><R val="443:1.1.1.1" /><X val="0" />'
                               '<R val="80:2.2.2.2" /></cmd>')
        self.assertEqual([c.get_attr("val") for c in e.children_named("R")], ["443:1.1.1.1", "80:2.2.2.2"])

    def test_atoi(self):
        for text, n in [("4294967295", -1), ("-2147483648", -2147483648), ("+7", 7), ("", 0)]:
            with self.subTest(text=text):
                self.assertEqual(envelope.atoi(text), n)


if __name__ == "__main__":
    unittest.main()
