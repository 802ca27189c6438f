#!/usr/bin/python3
"""scripts/lib/broker.py: the checks of scripts/broker's settings, the users
and their permissions it gives a node, and the README's commands for a broker
of one's own, which must be the same table's."""
import base64
import hashlib
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
MODULE = os.path.join(ROOT, "scripts", "lib", "broker.py")
sys.path.insert(0, os.path.dirname(MODULE))
import broker  # noqa: E402


class Settings(unittest.TestCase):
    def test_defaults(self):
        found = dict(broker.settings({}, "start"))
        self.assertEqual(found["requested_port"], "5672")
        self.assertEqual(found["address"], "127.0.0.1")
        self.assertEqual((found["ctl_port_min"], found["ctl_port_max"]), ("0", "0"))
        self.assertEqual((found["pool_max_length"], found["pool_ttl_ms"]), ("4", "2000"))
        self.assertEqual(found["requested_dist_port"], "")

    def test_bad_settings_name_the_setting_and_the_value(self):
        cases = [
            ({"ZANTHIC_BROKER_PORT": "0"}, "ZANTHIC_BROKER_PORT must be a port number, not '0'"),
            ({"ZANTHIC_BROKER_PORT": "65536"}, "ZANTHIC_BROKER_PORT must be a port number, not '65536'"),
            ({"ZANTHIC_BROKER_PORT": "56x"}, "ZANTHIC_BROKER_PORT must be a port number, not '56x'"),
            ({"ZANTHIC_BROKER_PORT": "5672\n"}, "ZANTHIC_BROKER_PORT must be a port number"),
            ({"ZANTHIC_BROKER_NODES": "10"}, "ZANTHIC_BROKER_NODES must be a number from 1 to 9, not '10'"),
            ({"ZANTHIC_BROKER_ADDRESS": "127.0.0.256"}, "ZANTHIC_BROKER_ADDRESS must be an IPv4 address"),
            ({"ZANTHIC_BROKER_ADDRESS": "10.0.0.1,"}, "comma-separated list of them, not '10.0.0.1,'"),
            ({"ZANTHIC_BROKER_ADDRESS": "10.0.0.1,10.0.0.2"},
             "ZANTHIC_BROKER_ADDRESS lists 2 addresses; a single node takes one"),
            ({"ZANTHIC_BROKER_ADDRESS": "10.0.0.1,10.0.0.2", "ZANTHIC_BROKER_NODES": "3"},
             "a cluster of 3 nodes takes one or 3"),
            ({"ZANTHIC_BROKER_PORT": "65534", "ZANTHIC_BROKER_NODES": "3"},
             "the ports of 3 nodes from 65534 pass 65535"),
            ({"ZANTHIC_BROKER_POLICIES": "yes"}, "ZANTHIC_BROKER_POLICIES must be 0 or 1, not 'yes'"),
            ({"ZANTHIC_BROKER_POOL_TTL_MS": "0"},
             "ZANTHIC_BROKER_POOL_TTL_MS must be a whole number from 1 to 999999999, not '0'"),
            ({"ZANTHIC_BROKER_SUBSCRIPTION_MAX_LENGTH": "1000000000"},
             "ZANTHIC_BROKER_SUBSCRIPTION_MAX_LENGTH must be a whole number"),
            ({"ZANTHIC_BROKER_PARTITION_SECONDS": "-5"}, "ZANTHIC_BROKER_PARTITION_SECONDS must be"),
            ({"ERL_EPMD_PORT": "70000"}, "ERL_EPMD_PORT must be a port number, not '70000'"),
            ({"ZANTHIC_BROKER_DIST_PORT": "25672x"}, "ZANTHIC_BROKER_DIST_PORT must be a port number"),
            ({"ZANTHIC_BROKER_DIST_PORT": "65535", "ZANTHIC_BROKER_NODES": "2"},
             "the distribution ports of 2 nodes from 65535 pass 65535"),
            ({"ZANTHIC_BROKER_CTL_PORTS": "35672"}, "ZANTHIC_BROKER_CTL_PORTS must be MIN-MAX"),
            ({"ZANTHIC_BROKER_CTL_PORTS": "0-10"}, "ZANTHIC_BROKER_CTL_PORTS's first port must be a port number"),
            ({"ZANTHIC_BROKER_CTL_PORTS": "10-99999"}, "ZANTHIC_BROKER_CTL_PORTS's last port must be"),
            ({"ZANTHIC_BROKER_CTL_PORTS": "40-30"}, "ZANTHIC_BROKER_CTL_PORTS names no port: 40 is above 30"),
            ({"ZANTHIC_BROKER_CAMERAS": "cam0,,cam1"}, "comma-separated list of source ids"),
            ({"ZANTHIC_BROKER_CAMERAS": "cam0,"}, "comma-separated list of source ids"),
            ({"ZANTHIC_BROKER_CAMERAS": "cam 1"}, "not 'cam 1'"),
            ({"ZANTHIC_BROKER_CAMERAS": "cam*"}, "comma-separated list of source ids"),
            ({"ZANTHIC_BROKER_CAMERAS": "cam1,cam1"}, "names a camera twice: 'cam1,cam1'"),
            # The first bad one is named: the port before the node count.
            ({"ZANTHIC_BROKER_PORT": "x", "ZANTHIC_BROKER_NODES": "x"}, "ZANTHIC_BROKER_PORT must be"),
        ]
        for env, message in cases:
            with self.subTest(env=env), self.assertRaises(broker.SettingError) as caught:
                broker.settings(env, "start")
            self.assertIn(message, str(caught.exception))

    def test_figures_of_the_policies_are_checked_at_start_only(self):
        env = {"ZANTHIC_BROKER_POOL_TTL_MS": "soon", "ZANTHIC_BROKER_PARTITION_SECONDS": "0"}
        self.assertEqual(dict(broker.settings(env, "stop"))["pool_ttl_ms"], "soon")
        with self.assertRaises(broker.SettingError):
            broker.settings(env, "start")

    def test_unknown_role(self):
        with self.assertRaises(broker.SettingError) as caught:
            broker.settings({}, "env", "admin")
        self.assertEqual(str(caught.exception), "no role 'admin'; the roles are camera detection display"
                         " and camera-ID, a camera's own login")
        for role in ("camera-", "camera-cam.1", "camera-" + "x" * 65):
            with self.subTest(role=role), self.assertRaises(broker.SettingError):
                broker.settings({}, "env", role)
        self.assertEqual(dict(broker.settings({}, "env", "camera-cam_1"))["requested_port"], "5672")
        with self.assertRaises(broker.SettingError) as caught:
            broker.settings({}, "remove-camera", "camera-a b")
        self.assertIn("remove-camera takes a camera's source id", str(caught.exception))

    def test_the_shell_sees_the_values(self):
        env = dict(os.environ, ZANTHIC_BROKER_ADDRESS="10.0.0.1,10.0.0.2", ZANTHIC_BROKER_NODES="2",
                   ZANTHIC_BROKER_CTL_PORTS="0300-0310", ZANTHIC_BROKER_DIST_PORT="25672")
        script = ('eval "$("$0" "$1" settings start)"; '
                  'echo "$address|${node_addresses[1]}|${#node_addresses[@]}|$ctl_port_min-$ctl_port_max|'
                  '$requested_dist_port|${roles[*]}|$pool_queue"')
        out = subprocess.run(["bash", "-c", script, sys.executable, MODULE], env=env,
                             capture_output=True, text=True, check=True).stdout
        self.assertEqual(out, "10.0.0.1|10.0.0.2|2|300-310|25672|camera detection display|vision.FacePool1\n")

    def test_a_bad_setting_exits_2_on_standard_error(self):
        run = subprocess.run([sys.executable, MODULE, "settings", "start"],
                             env=dict(os.environ, ZANTHIC_BROKER_NODES="0"), capture_output=True, text=True)
        self.assertEqual((run.returncode, run.stdout), (2, ""))
        self.assertEqual(run.stderr, "broker: ZANTHIC_BROKER_NODES must be a number from 1 to 9, not '0'\n")


class Users(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        for name, user in (("connection-options", "zanthic"), ("camera.options", "camera"),
                           ("detection.options", "detection"), ("display.options", "display")):
            with open(os.path.join(self.folder.name, name), "w") as f:
                f.write("{username: %s, password: Pw%s123}\n" % (user, user))

    def definitions(self):
        return broker.user_definitions(os.path.join(self.folder.name, "connection-options"),
                                       self.folder.name, list(broker.ROLES))

    def test_each_user_with_its_own_salted_password_and_no_tag(self):
        found = self.definitions()
        self.assertEqual([u["name"] for u in found["users"]], ["zanthic", "camera", "detection", "display"])
        for user in found["users"]:
            raw = base64.b64decode(user["password_hash"])
            salt, digest = raw[:4], raw[4:]
            self.assertEqual(digest, hashlib.sha256(salt + b"Pw%s123" % user["name"].encode()).digest())
            self.assertEqual(user["tags"], [])
        self.assertEqual(found["permissions"][0], {"user": "zanthic", "vhost": "/", "configure": ".*",
                                                   "write": ".*", "read": ".*"})
        json.dumps(found)

    def test_the_cameras_logins_are_those_named_and_those_made_before(self):
        for name in ("camera-cam7.options", "camera-.options", "camera-a.b.options", "camera-cam8.txt"):
            open(os.path.join(self.folder.name, name), "w").close()
        self.assertEqual(broker.camera_logins(self.folder.name, ["cam1", "cam7"]),
                         ["camera-cam1", "camera-cam7"])
        with open(os.path.join(self.folder.name, "camera-cam1.options"), "w") as f:
            f.write("{username: camera-cam1, password: Pwc1}\n")
        found = broker.user_definitions(os.path.join(self.folder.name, "connection-options"),
                                        self.folder.name, list(broker.ROLES) + ["camera-cam1"])
        self.assertEqual(found["users"][-1]["name"], "camera-cam1")
        self.assertEqual(found["topic_permissions"][-1],
                         {"user": "camera-cam1", "vhost": "/", "exchange": "amq.topic",
                          "write": r"^(vision\.VideoTopic1\.cam1)$", "read": "^$"})

    def test_a_file_without_a_login_is_refused(self):
        path = os.path.join(self.folder.name, "display.options")
        with open(path, "w") as f:
            f.write("{username: display}\n")
        with self.assertRaises(SystemExit) as caught:
            self.definitions()
        self.assertIn(f"{path} holds no login made by this script", str(caught.exception))

    def test_each_role_may_do_its_own_job_only(self):
        # (role, what, name, allowed): what is the index in permissions():
        # configure, write, read, topic write, topic read.
        configure, write, read, topic_write, topic_read = range(5)
        cases = [
            ("camera", topic_write, "vision.VideoTopic1", True),
            ("camera", topic_write, "vision.VideoTopic1.cam1", True),
            ("camera", topic_write, "vision.VideoTopic1.cam1.x", False),
            ("camera", topic_write, "vision.FaceTopic1", False),
            ("camera", read, "vision.CamCmdQueue1", True),
            ("camera", read, "vision.FaceCmdQueue1", False),
            ("camera", read, "amq.gen-abc", False),
            ("detection", read, "vision.FacePool1", True),
            ("detection", topic_read, "vision.VideoTopic1.cam2", True),
            ("detection", topic_write, "vision.VideoTopic1", False),
            ("detection", write, "amq.default", False),
            ("display", write, "amq.default", True),
            ("display", write, "amq.topic", False),
            ("display", topic_read, "vision.FaceTopic1.cam1", True),
            ("display", topic_write, "vision.FaceTopic1", False),
            ("display", configure, "vision.FacePool1", False),
            # A camera's own login: the camera's rights, on its own topic only.
            ("camera-cam0", topic_write, "vision.VideoTopic1", True),
            ("camera-cam0", topic_write, "vision.VideoTopic1.cam1", False),
            ("camera-cam1", topic_write, "vision.VideoTopic1.cam1", True),
            ("camera-cam1", topic_write, "vision.VideoTopic1", False),
            ("camera-cam1", topic_write, "vision.VideoTopic1.cam10", False),
            ("camera-cam1", topic_write, "vision.VideoTopic1.cam1.x", False),
            ("camera-cam1", topic_write, "vision.FaceTopic1.cam1", False),
            ("camera-cam1", read, "vision.CamCmdQueue1", True),
            ("camera-cam1", read, "vision.CamCmdQueue1.cam1", True),
            ("camera-cam1", read, "vision.CamCmdQueue1.cam2", False),
            ("camera-cam1", configure, "vision.CamCmdQueue1.cam10", False),
            # Each camera's own command queues, besides the fixed ones.
            ("camera", read, "vision.CamCmdQueue1.cam1", True),
            ("camera", read, "vision.FaceCmdQueue1.cam1", False),
            ("detection", read, "vision.FaceCmdQueue1.cam1", True),
            ("detection", read, "vision.FacePoolCmdQueue1", True),
            ("camera", read, "vision.FacePoolCmdQueue1", False),
            ("detection", configure, "vision.FaceCmdQueue1.cam1.x", False),
            ("detection", read, "vision.CamCmdQueue1.cam1", False),
            ("display", configure, "vision.CamCmdQueue1.cam1", True),
            ("display", configure, "vision.FaceCmdQueue1.cam1", True),
            ("camera-cam1", write, "amq.topic", True),
            ("camera-cam1", write, "amq.default", False),
            ("camera-cam1", topic_read, "vision.VideoTopic1.cam1", False),
        ]
        for role, what, name, allowed in cases:
            with self.subTest(role=role, what=what, name=name):
                self.assertEqual(bool(re.search(broker.permissions(role)[what], name)), allowed)


class Ports(unittest.TestCase):
    def test_a_chosen_port_stays_out_of_the_outgoing_range(self):
        # (outgoing range, where a port is drawn from)
        cases = [((32768, 60999), (10000, 32768)),
                 ((1024, 60999), (61000, 65536)),
                 ((1024, 65000), (10000, 65536))]
        for (low, high), choices in cases:
            with self.subTest(low=low, high=high):
                self.assertEqual(broker.port_choices(low, high), choices)
        with tempfile.NamedTemporaryFile("w") as f:
            f.write("20000\t60999\n")
            f.flush()
            self.assertEqual(broker.outgoing_range(f.name), (20000, 60999))
            for _ in range(20):
                self.assertTrue(10000 <= broker._free_port("127.0.0.1", f.name) < 20000)

    def test_a_port_in_time_wait_counts_as_free_and_a_listening_one_does_not(self):
        # A listener like the node's (Erlang's listeners set SO_REUSEADDR).
        server = socket.socket()
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", 0))
        server.listen()
        port = server.getsockname()[1]
        self.assertFalse(broker._port_free("127.0.0.1", port))
        client = socket.create_connection(("127.0.0.1", port))
        accepted, _ = server.accept()
        server.close()
        # The server's end closes first, so its port is left in TIME-WAIT.
        accepted.close()
        client.recv(1)
        client.close()
        self.assertTrue(broker._port_free("127.0.0.1", port))


class Readme(unittest.TestCase):
    def test_the_readme_holds_the_commands_of_the_table(self):
        with open(os.path.join(ROOT, "README.md")) as f:
            readme = f.read()
        users = "\n".join(broker.user_commands()) + "\n```"
        self.assertIn(users, readme, "README's users for a broker of one's own: "
                      "paste `scripts/lib/broker.py readme`'s add_user lines")
        for command in broker.policy_commands() + [broker.expiry_command()]:
            self.assertIn("\n".join(command) + "\n", readme)

    def test_policies_and_pool_are_json(self):
        for kind in ("subscriptions", "pool"):
            name, pattern, definition = broker.policy(kind, "4", "2000")
            self.assertEqual(json.loads(definition)["max-length"], 4)
            self.assertTrue(re.search(pattern, "vision.FacePool1" if kind == "pool" else "amq.gen-x"))
        pool = json.loads(broker.pool_definitions())
        self.assertEqual(pool["queues"][0]["name"], broker.POOL_QUEUE)
        self.assertEqual(pool["bindings"][0]["routing_key"], "vision.VideoTopic1.#")
        quorum = broker.quorum_definitions(3, ["vision.CamCmdQueue1", broker.POOL_QUEUE])["queues"]
        self.assertEqual([q["name"] for q in quorum], ["vision.CamCmdQueue1", "vision.FacePool1"])
        self.assertEqual(quorum[1]["arguments"], {"x-queue-type": "quorum", "x-quorum-initial-group-size": 3})


if __name__ == "__main__":
    unittest.main()
