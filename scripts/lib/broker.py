#!/usr/bin/python3
"""What scripts/broker sets up on a node, and the checks of its settings.

The users and their permissions, the policies and the detector pool's queue
live here as one table; scripts/broker asks this module for them, and for the
README's commands for a broker of the user's own. Starting and stopping the
processes stays in the bash script.

  broker.py settings COMMAND [ROLE]  checks the role, ZANTHIC_BROKER_* and
                                    ERL_EPMD_PORT; prints shell assignments
                                    (exit 2 if one is bad)
  broker.py users OPTIONS DIR ROLE...  the users as RabbitMQ definitions (JSON);
                                    a ROLE camera-ID is that camera's own login
  broker.py camera-logins DIR ID...  the cameras' own logins: those of the IDs
                                    and those with an options file in DIR
  broker.py policy subscriptions|pool  name, pattern and definition, one a line
  broker.py pool-definitions        the pool's queue and binding (JSON)
  broker.py quorum-definitions SIZE QUEUE...  the queues as quorum queues
                                    on SIZE nodes (JSON)
  broker.py port-free ADDRESS PORT  exit 0 if nothing listens there
  broker.py free-port ADDRESS       a free port below the kernel's range for
                                    outgoing connections (ip_local_port_range)
  broker.py readme                  the rabbitmqctl lines for a broker of one's own
"""
import base64
import hashlib
import json
import os
import random
import re
import shlex
import socket
import sys

ROLES = ("camera", "detection", "display")

# What each role's program does on the broker, in RabbitMQ's terms: a topic
# is amq.topic with the topic's name as the routing key; a topic receiver
# declares a server-named queue (amq.gen-...), binds it to amq.topic and
# reads it; a command queue is declared by both ends, sent to through the
# default exchange (amq.default) and read by its host.
GEN = r"amq\.gen-.*"
# A camera's topics: the fixed one (camera cam0) or the fixed one with the
# camera's id after a dot. A pooled detector reads the pool's queue.
VIDEO = r"vision\.VideoTopic1(\.[A-Za-z0-9_-]+)?"
FACES = r"vision\.FaceTopic1(\.[A-Za-z0-9_-]+)?"
# Command queues likewise: the fixed one (cam0) or the fixed one with the
# camera's id after a dot, read by that camera's hosts.
CAM_CMD = r"vision\.CamCmdQueue1(\.[A-Za-z0-9_-]+)?"
FACE_CMD = r"vision\.FaceCmdQueue1(\.[A-Za-z0-9_-]+)?"
# The pooled detectors' own command queue (they start at once).
POOL_CMD = r"vision\.FacePoolCmdQueue1"
RIGHTS = {
    "camera": dict(configure=CAM_CMD, write=r"amq\.topic", read=CAM_CMD,
                   topic_write=VIDEO, topic_read=None),
    "detection": dict(configure=rf"{FACE_CMD}|{POOL_CMD}|{GEN}", write=rf"amq\.topic|{GEN}",
                      read=rf"{FACE_CMD}|{POOL_CMD}|vision\.FacePool1|amq\.topic|{GEN}",
                      topic_write=FACES, topic_read=VIDEO),
    "display": dict(configure=rf"{CAM_CMD}|{FACE_CMD}|{GEN}",
                    write=rf"amq\.default|{GEN}", read=rf"amq\.topic|{GEN}",
                    topic_write=None, topic_read=rf"{VIDEO}|{FACES}"),
}
# The user of the tests and tools: every permission on the node, no tag.
MAIN_USER = "zanthic"

# A camera's own login, camera-ID: the camera role's rights, but on the video
# topic of that one camera only (cam0, the default camera, has the fixed
# topic), so that it cannot publish frames on another camera's topic.
CAMERA_LOGIN = "camera-"
SOURCE_ID = r"[A-Za-z0-9_-]{1,64}"
DEFAULT_SOURCE_ID = "cam0"


def camera_login(source_id):
    return CAMERA_LOGIN + source_id


def camera_of(login):
    """The source id of a per-camera login camera-ID, or None."""
    if login.startswith(CAMERA_LOGIN) and re.fullmatch(SOURCE_ID, login[len(CAMERA_LOGIN):]):
        return login[len(CAMERA_LOGIN):]
    return None


def camera_logins(folder, source_ids):
    """The logins of the cameras named, and of those given one before (an
    options file camera-ID.options in folder), sorted."""
    found = {camera_login(i) for i in source_ids}
    try:
        names = os.listdir(folder)
    except OSError:
        names = []
    for name in names:
        if name.endswith(".options") and camera_of(name[:-len(".options")]):
            found.add(name[:-len(".options")])
    return sorted(found)


def video_topic(source_id):
    name = r"vision\.VideoTopic1"
    # A source id holds no character that a regular expression reads.
    return name if source_id == DEFAULT_SOURCE_ID else name + r"\." + source_id

# Each topic receiver gets a queue of its own (amq.gen-...) that the broker
# keeps after its program ends; this policy bounds it and removes it unused.
# The detector pool's queue is fed from every camera's video topic, bounded
# and expiring, so that a frame waits only while it is fresh.
POOL_QUEUE = "vision.FacePool1"
POLICIES = {
    "subscriptions": dict(name="zanthic-subscriptions", pattern=r"^amq\.gen-",
                          limit="expires"),
    "pool": dict(name="zanthic-pool", pattern=r"^vision\.FacePool1$", limit="message-ttl"),
}
# Defaults of the settings, and the settings each policy's figures come from.
DEFAULTS = {
    "ZANTHIC_BROKER_PORT": "5672",
    "ZANTHIC_BROKER_NODES": "1",
    "ZANTHIC_BROKER_ADDRESS": "127.0.0.1",
    "ZANTHIC_BROKER_SUBSCRIPTION_MAX_LENGTH": "4",
    "ZANTHIC_BROKER_SUBSCRIPTION_EXPIRES_MS": "15000",
    "ZANTHIC_BROKER_POOL_MAX_LENGTH": "4",
    "ZANTHIC_BROKER_POOL_TTL_MS": "2000",
    "ZANTHIC_BROKER_POLICIES": "1",
    "ERL_EPMD_PORT": "4369",
}
POLICY_SETTINGS = {
    "subscriptions": ("ZANTHIC_BROKER_SUBSCRIPTION_MAX_LENGTH", "ZANTHIC_BROKER_SUBSCRIPTION_EXPIRES_MS"),
    "pool": ("ZANTHIC_BROKER_POOL_MAX_LENGTH", "ZANTHIC_BROKER_POOL_TTL_MS"),
}


def anchored(regex):
    return "^$" if regex is None else f"^({regex})$"


def permissions(role):
    """(configure, write, read, topic write, topic read) of a role or of a
    camera's own login (camera-ID), anchored."""
    source_id = camera_of(role)
    if source_id:
        # Its own command queue, and the fixed one that a single camera uses.
        own_queue = rf"vision\.CamCmdQueue1(\.{source_id})?"
        rights = dict(RIGHTS["camera"], configure=own_queue, read=own_queue,
                      topic_write=video_topic(source_id))
    else:
        rights = RIGHTS[role]
    return tuple(anchored(rights[k]) for k in ("configure", "write", "read", "topic_write", "topic_read"))


def policy(kind, max_length, ms):
    """(name, pattern, definition) of one of the project's policies."""
    p = POLICIES[kind]
    definition = '{"max-length":%s,"overflow":"drop-head","%s":%s}' % (max_length, p["limit"], ms)
    return p["name"], p["pattern"], definition


def pool_definitions():
    return ('{"queues": [{"name": "%s", "vhost": "/", "durable": true, "auto_delete": false,\n'
            '  "arguments": {}}], "bindings": [{"source": "amq.topic", "vhost": "/", "destination": "%s",\n'
            '  "destination_type": "queue", "routing_key": "vision.VideoTopic1.#", "arguments": {}}]}\n'
            % (POOL_QUEUE, POOL_QUEUE))


def quorum_definitions(size, names):
    """The queues a cluster replicates on its size nodes, as definitions."""
    arguments = {"x-queue-type": "quorum", "x-quorum-initial-group-size": size}
    return {"queues": [{"name": n, "vhost": "/", "durable": True, "auto_delete": False,
                        "arguments": arguments} for n in names]}


class SettingError(Exception):
    pass


_OCTET = r"(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])"
_IPV4 = rf"{_OCTET}(\.{_OCTET}){{3}}"


def _port(name, value):
    if not (re.fullmatch(r"[0-9]{1,5}", value) and 0 < int(value) < 65536):
        raise SettingError(f"{name} must be a port number, not '{value}'")
    return int(value)


def _positive(name, value):
    if not re.fullmatch(r"[1-9][0-9]{0,8}", value):
        raise SettingError(f"{name} must be a whole number from 1 to 999999999, not '{value}'")


def settings(env, command, role=None):
    """The script's settings from the environment (and the role of env ROLE),
    checked in the order the script always checked them, as a list of
    (shell variable, value)."""
    if command == "remove-camera" and camera_of(role or "") is None:
        raise SettingError("remove-camera takes a camera's source id (1 to 64 letters, digits, '_'"
                           f" or '-'), not '{(role or '')[len(CAMERA_LOGIN):]}'")
    if role is not None and role not in ROLES and camera_of(role) is None:
        raise SettingError(f"no role '{role}'; the roles are {' '.join(ROLES)}"
                           f" and camera-ID, a camera's own login")

    def get(name):
        value = env.get(name, "")
        return value if value != "" else DEFAULTS.get(name, "")

    out = []
    port = get("ZANTHIC_BROKER_PORT")
    if not (re.fullmatch(r"[0-9]+", port) and 0 < int(port) < 65536):
        raise SettingError(f"ZANTHIC_BROKER_PORT must be a port number, not '{port}'")
    nodes = get("ZANTHIC_BROKER_NODES")
    if not re.fullmatch(r"[1-9]", nodes):
        raise SettingError(f"ZANTHIC_BROKER_NODES must be a number from 1 to 9, not '{nodes}'")
    n = int(nodes)
    addresses = get("ZANTHIC_BROKER_ADDRESS")
    if not re.fullmatch(rf"{_IPV4}(,{_IPV4})*", addresses):
        raise SettingError("ZANTHIC_BROKER_ADDRESS must be an IPv4 address or a comma-separated"
                           f" list of them, not '{addresses}'")
    listed = addresses.split(",")
    if len(listed) > 1 and len(listed) != n:
        if n == 1:
            raise SettingError(f"ZANTHIC_BROKER_ADDRESS lists {len(listed)} addresses; a single node takes one")
        raise SettingError(f"ZANTHIC_BROKER_ADDRESS lists {len(listed)} addresses;"
                           f" a cluster of {n} nodes takes one or {n}")
    if not (n == 1 or len(listed) > 1 or int(port) + n - 1 < 65536):
        raise SettingError(f"the ports of {n} nodes from {port} pass 65535")
    policies = get("ZANTHIC_BROKER_POLICIES")
    if policies not in ("0", "1"):
        raise SettingError(f"ZANTHIC_BROKER_POLICIES must be 0 or 1, not '{policies}'")
    partition = env.get("ZANTHIC_BROKER_PARTITION_SECONDS", "")
    figures = [POLICY_SETTINGS["pool"][0], POLICY_SETTINGS["pool"][1],
               POLICY_SETTINGS["subscriptions"][0], POLICY_SETTINGS["subscriptions"][1]]
    if command == "start":
        if partition:
            _positive("ZANTHIC_BROKER_PARTITION_SECONDS", partition)
        for name in figures:
            _positive(name, get(name))
    epmd = get("ERL_EPMD_PORT")
    _port("ERL_EPMD_PORT", epmd)
    dist = env.get("ZANTHIC_BROKER_DIST_PORT", "")
    if dist:
        _port("ZANTHIC_BROKER_DIST_PORT", dist)
        if not (len(listed) > 1 or int(dist) + n - 1 < 65536):
            raise SettingError(f"the distribution ports of {n} nodes from {dist} pass 65535")
    cameras = env.get("ZANTHIC_BROKER_CAMERAS", "")
    listed_cameras = cameras.split(",") if cameras else []
    for camera in listed_cameras:
        if not re.fullmatch(SOURCE_ID, camera):
            raise SettingError("ZANTHIC_BROKER_CAMERAS must be a comma-separated list of source ids"
                               f" (1 to 64 letters, digits, '_' or '-'), not '{cameras}'")
    if len(set(listed_cameras)) != len(listed_cameras):
        raise SettingError(f"ZANTHIC_BROKER_CAMERAS names a camera twice: '{cameras}'")
    ctl_min = ctl_max = 0
    ctl = env.get("ZANTHIC_BROKER_CTL_PORTS", "")
    if ctl:
        found = re.fullmatch(r"([0-9]{1,5})-([0-9]{1,5})", ctl)
        if not found:
            raise SettingError(f"ZANTHIC_BROKER_CTL_PORTS must be MIN-MAX, two port numbers, not '{ctl}'")
        ctl_min = _port("ZANTHIC_BROKER_CTL_PORTS's first port", found.group(1))
        ctl_max = _port("ZANTHIC_BROKER_CTL_PORTS's last port", found.group(2))
        if ctl_min > ctl_max:
            raise SettingError(f"ZANTHIC_BROKER_CTL_PORTS names no port: {ctl_min} is above {ctl_max}")
    out += [("requested_port", port), ("cluster_nodes", nodes), ("requested_addresses", addresses),
            ("address", listed[0]),
            ("subscription_max_length", get(figures[2])), ("subscription_expires_ms", get(figures[3])),
            ("pool_max_length", get(figures[0])), ("pool_ttl_ms", get(figures[1])),
            ("partition_seconds", partition), ("policies", policies),
            ("requested_epmd_port", epmd), ("requested_dist_port", dist),
            ("ctl_port_min", str(ctl_min)), ("ctl_port_max", str(ctl_max)),
            ("subscription_policy", POLICIES["subscriptions"]["name"]),
            ("pool_policy", POLICIES["pool"]["name"]), ("pool_queue", POOL_QUEUE),
            ("requested_cameras", cameras)]
    return out


def shell_lines(assignments, addresses):
    lines = [f"{k}={shlex.quote(v)}" for k, v in assignments]
    lines.append("node_addresses=(" + " ".join(shlex.quote(a) for a in addresses) + ")")
    lines.append("roles=(" + " ".join(ROLES) + ")")
    return "\n".join(lines) + "\n"


def password_hash(path, salt=None):
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        text = ""
    found = re.search(r"username: ([^,}\s]+), password: ([A-Za-z0-9]+)", text)
    if not found:
        sys.exit(f"broker: {path} holds no login made by this script; remove it to make a new one")
    salt = os.urandom(4) if salt is None else salt
    digest = hashlib.sha256(salt + found.group(2).encode()).digest()
    return base64.b64encode(salt + digest).decode()


def user_definitions(main_file, folder, roles):
    """Every user with its permissions, as RabbitMQ definitions; the
    passwords go in only as salted hashes."""
    definitions = {"users": [], "permissions": [], "topic_permissions": []}

    def add_user(name, path, configure, write, read):
        definitions["users"].append({"name": name, "password_hash": password_hash(path),
                                     "hashing_algorithm": "rabbit_password_hashing_sha256",
                                     "tags": []})
        definitions["permissions"].append({"user": name, "vhost": "/", "configure": configure,
                                           "write": write, "read": read})

    add_user(MAIN_USER, main_file, ".*", ".*", ".*")
    for role in roles:  # the roles, then any camera's own login (camera-ID)
        configure, write, read, topic_write, topic_read = permissions(role)
        add_user(role, os.path.join(folder, role + ".options"), configure, write, read)
        definitions["topic_permissions"].append(
            {"user": role, "vhost": "/", "exchange": "amq.topic",
             "write": topic_write, "read": topic_read})
    return definitions


def _wrapped(words, limit=96):
    """One shell command as lines of at most about limit characters: the
    words that fit on the first, the rest on a continuation line."""
    if len(" ".join(words)) <= limit:
        return [" ".join(words)]
    cut = len(words) - 1
    while cut > 2 and len(" ".join(words[:cut])) + 2 > limit:
        cut -= 1
    return [" ".join(words[:cut]) + " \\", "  " + " ".join(words[cut:])]


def user_commands():
    """The rabbitmqctl lines that give a broker of one's own the role users."""
    q = shlex.quote
    lines = []
    for role in ROLES + (camera_login("cam1"),):
        configure, write, read, topic_write, topic_read = permissions(role)
        lines.append(f"rabbitmqctl add_user {role} <{role}-password-file")
        lines += _wrapped(["rabbitmqctl", "set_permissions", role, q(configure), q(write), q(read)])
        lines += _wrapped(["rabbitmqctl", "set_topic_permissions", role, "amq.topic",
                           q(topic_write), q(topic_read)])
    return lines


def policy_commands():
    """The rabbitmqctl commands that set the project's policies (default
    figures), each as its lines."""
    commands = []
    for kind in ("subscriptions", "pool"):
        name, pattern, definition = policy(kind, *(DEFAULTS[s] for s in POLICY_SETTINGS[kind]))
        commands.append([f"rabbitmqctl set_policy --apply-to queues {name} {shlex.quote(pattern)} \\",
                         "  " + shlex.quote(definition)])
    return commands


def expiry_command():
    """The rabbitmqctl command of the subscriptions' policy with its expiry
    alone, for a broker whose queues may drop nothing, as its lines."""
    p = POLICIES["subscriptions"]
    definition = '{"expires":%s}' % DEFAULTS["ZANTHIC_BROKER_SUBSCRIPTION_EXPIRES_MS"]
    return [f"rabbitmqctl set_policy --apply-to queues {p['name']} {shlex.quote(p['pattern'])} \\",
            "  " + shlex.quote(definition)]


# Where an unpinned port is drawn from: never inside the kernel's range for
# outgoing connections, whose ports any program's connect() may take between
# the check and the node's bind.
LOW_PORT = 10000
LOCAL_PORT_RANGE = "/proc/sys/net/ipv4/ip_local_port_range"


def outgoing_range(path=LOCAL_PORT_RANGE):
    """(low, high) of the kernel's ports for outgoing connections."""
    try:
        with open(path) as f:
            low, high = (int(w) for w in f.read().split()[:2])
        return low, high
    except (OSError, ValueError):
        return 32768, 60999


def port_choices(low, high):
    """The range (start, stop) to draw a free port from: below the outgoing
    range, or above it if there is no room below, or, with neither, from
    LOW_PORT up (a start that finds the port taken then tries another)."""
    if low - LOW_PORT >= 1000:
        return LOW_PORT, low
    if 65536 - (high + 1) >= 1000:
        return high + 1, 65536
    return LOW_PORT, 65536


def _free_port(address, path=LOCAL_PORT_RANGE):
    start, stop = port_choices(*outgoing_range(path))
    for _ in range(200):
        p = random.randrange(start, stop)
        if _port_free(address, p):
            return p
    raise SystemExit(f"no free port from {start}-{stop - 1} on {address}")


def _port_free(address, port):
    """Nothing listens on or is bound to the port; a connection of the past
    in TIME-WAIT does not count, as it does not stop the node's bind."""
    s = socket.socket()
    try:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((address, port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def main(argv):
    if len(argv) < 2 or argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0 if len(argv) >= 2 else 2
    what, args = argv[1], argv[2:]
    if what == "settings" and len(args) in (1, 2):
        try:
            found = settings(os.environ, *args)
        except SettingError as problem:
            print(f"broker: {problem}", file=sys.stderr)
            return 2
        sys.stdout.write(shell_lines(found, dict(found)["requested_addresses"].split(",")))
    elif what == "users" and len(args) >= 2:
        json.dump(user_definitions(args[0], args[1], args[2:]), sys.stdout)
    elif what == "camera-logins" and len(args) >= 1:
        for login in camera_logins(args[0], args[1:]):
            print(login)
    elif what == "policy" and len(args) == 3 and args[0] in POLICIES:
        print("\n".join(policy(*args)))
    elif what == "pool-definitions" and not args:
        sys.stdout.write(pool_definitions())
    elif what == "quorum-definitions" and len(args) >= 2:
        json.dump(quorum_definitions(int(args[0]), args[1:]), sys.stdout)
    elif what == "port-free" and len(args) == 2:
        return 0 if _port_free(args[0], int(args[1])) else 1
    elif what == "free-port" and len(args) == 1:
        print(_free_port(args[0]))
    elif what == "readme" and not args:
        print("\n".join(user_commands() + [line for c in policy_commands() for line in c]))
    else:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
