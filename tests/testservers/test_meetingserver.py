"""The meeting manager's web server (testservers/http/meetingserver.py) answers as a deployment
does: rooms it has and rooms it does not, the token grant's refusals, and feature rules in the
forms the client reads."""
import json
import os
import subprocess
import sys
import unittest
import urllib.error
import urllib.parse
import urllib.request

HTTP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testservers", "http")


class MeetingServerDefaults(unittest.TestCase):
    def setUp(self):
        self.proc = subprocess.Popen([sys.executable, os.path.join(HTTP, "meetingserver.py"), "--client-id", "c",
                                      "--client-secret", "s", "--rooms", "1001,1002"],
                                     stdout=subprocess.PIPE, text=True, cwd=HTTP)
        line = self.proc.stdout.readline()
        self.assertTrue(line.startswith("PORT "), line)
        self.base = "http://127.0.0.1:%d" % int(line.split()[1])

    def tearDown(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()

    def call(self, path, form=None):
        data = urllib.parse.urlencode(form).encode() if form is not None else None
        try:
            with urllib.request.urlopen(urllib.request.Request(self.base + path, data=data), timeout=10) as answer:
                return answer.status, json.loads(answer.read())
        except urllib.error.HTTPError as error:
            return error.code, json.loads(error.read())

    def grant(self, user, password):
        return self.call("/oauth2/token", {"client_id": "c", "client_secret": "s", "grant_type": "password",
                                           "username": user, "password": password})

    def test_rooms_of_the_deployment(self):
        self.assertEqual(self.call("/open/rooms/getroominfo?roomId=1002"), (200, {"companyId": 7, "roomWord": 1002}))
        status, body = self.call("/open/rooms/getroominfo?roomId=4242")
        self.assertEqual((status, body["code"]), (404, 20401))

    def test_refused_grants(self):
        for count in ("1", "2"):
            status, body = self.grant("alice", "wrong")
            self.assertEqual((status, body["error"], body["grant_code"], body["grant_error_count"]),
                             (400, "invalid_grant", "1007", count))
        status, body = self.grant("nobody", "secret-1")
        self.assertEqual((status, body["grant_code"]), (400, "1006"))
        self.assertNotIn("grant_error_count", body)
        urllib.request.urlopen(urllib.request.Request(self.base + "/_control/script", data=json.dumps(
            {"/oauth2/token": {"locked": {"alice": 15}, "expires_in": 60}}).encode()), timeout=10).close()
        status, body = self.grant("alice", "secret-1")
        self.assertEqual((status, body["grant_code"], body["grant_wait_time"]), (400, "1008", "15"))
        status, body = self.grant("bob", "")
        self.assertEqual(body["grant_code"], "1006")

    def test_token_lifetime_and_address_entries_by_script(self):
        urllib.request.urlopen(urllib.request.Request(self.base + "/_control/script", data=json.dumps(
            {"/oauth2/token": {"expires_in": 60},
             "/serveraddress": {"entries": {"XVP_ACCESS": "tcp://127.0.0.1:7000"}}}).encode()), timeout=10).close()
        status, body = self.grant("alice", "secret-1")
        self.assertEqual((status, body["expires_in"]), (200, 60))
        status, body = self.call("/serveraddress")
        self.assertIn({"type": "XVP_ACCESS", "addresses": [{"url": "tcp://127.0.0.1:7000"}]}, body["result"])

    def test_feature_rules(self):
        status, body = self.call("/netfeatures?companyId=7")
        net = json.loads(body["features"])
        self.assertTrue(isinstance(net, list) and net)
        for rule in net:
            self.assertIsInstance(rule["code"], str)
            self.assertIsInstance(rule["value"], (str, bool, int))
        status, body = self.call("/localfeatures", {})
        local = json.loads(body["features"])
        self.assertTrue(isinstance(local, dict) and local)
        for rules in local.values():
            for rule in rules:
                self.assertIsInstance(rule["conditions"], dict)
                self.assertIn("value", rule)


if __name__ == "__main__":
    unittest.main()
