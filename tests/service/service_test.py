#!/usr/bin/env python3
"""The sharing service as a program, and what strangers do to it.

usage: service_test.py BUILD_FOLDER strangers | limits | operator | disk | databases | kills [ROUNDS]
"""

import http.client
import os
import plistlib
import random
import select
import signal
import socket
import sqlite3
import ssl
import subprocess
import sys
import threading
import time
import urllib.request
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from stage import Stage, enter_own_network, skip_where_missing, wait_until  # noqa: E402

FOLDER = "/app/4.8.1/sharing/"
FACTS = ("ComputerName={}&LocalHostname=tom.local.&vncPort=5900&IPAddress=203.0.113.7&Port=12345"
         "&MacAddress=0011aabbccdd&LastKeyboardLocale=de&MappedService=vnc&HotKeys=%7B%7D")


class Caller:
    """One client with its cookie, on a connection that it keeps."""

    def __init__(self, stage, port, source="127.0.0.1"):
        self.tls = ssl.create_default_context(cafile=stage.path("ca.pem"))
        self.connection = http.client.HTTPSConnection("127.0.0.1", port, timeout=20, context=self.tls,
                                                      source_address=(source, 0))
        self.cookie = None
        self.answer = None

    def ask(self, endpoint, form, method="POST", **headers):
        """The HTTP status, and the reply as far as it is one."""
        headers.setdefault("Content-Type", "application/x-www-form-urlencoded")
        if self.cookie:
            headers["Cookie"] = f"a=b; owner={self.cookie}; c=d"
        try:
            self.connection.request(method, FOLDER + endpoint, form, headers)
            self.answer = self.connection.getresponse()
            body = self.answer.read()
        except BaseException:
            self.connection.close()
            raise
        cookie = self.answer.headers.get("Set-Cookie")
        if cookie:
            self.cookie = cookie.split(";")[0].removeprefix("owner=")
        try:
            return self.answer.status, plistlib.loads(body)
        except plistlib.InvalidFileException:
            return self.answer.status, None

    def status(self, endpoint, form):
        return self.ask(endpoint, form)[1]["StatusCode"]

    def create(self, name, kept=""):
        return self.ask("create.php", FACTS.format(name) + "&permanentSharedLink=" + kept)[1]["link"]


def ends_within(connection, least, most):
    """Whether the service ends the connection at such a time from now."""
    begun = time.monotonic()
    connection.settimeout(most + 5)
    try:
        while connection.recv(4096):
            pass
    except OSError:
        pass
    took = time.monotonic() - begun
    assert least < took < most, took


def strangers(stage):
    """Rubbish, silence and dripping cost the service nothing but a moment."""
    service = stage.start_service(options=["--connections-per-client", "100", "--requests-per-client", "0"])
    caller = Caller(stage, service.port)
    plain, silent = (socket.create_connection(("127.0.0.1", service.port)) for _ in range(2))
    plain.sendall(b"POST / HTTP/1.1\r\n\r\n" + os.urandom(100000))
    begun = time.monotonic()

    # Many from everywhere, who hold nobody up.
    crowd = [socket.create_connection(("127.0.0.1", service.port), source_address=(f"127.0.1.{i}", 0))
             for i in range(1, 251) for _ in range(4)]
    assert caller.status("get.php", "link=a") == 5
    assert time.monotonic() - begun < 3

    # A head that drips, and then a body.
    def drip(first, at_once, least, most):
        connection = caller.tls.wrap_socket(socket.create_connection(("127.0.0.1", service.port)),
                                            server_hostname="127.0.0.1")
        connection.sendall(at_once)
        stop = threading.Event()

        def go_on():
            while not stop.wait(0.5):
                try:
                    connection.sendall(first)
                except OSError:
                    return
        thread = threading.Thread(target=go_on)
        thread.start()
        ends_within(connection, least, most)
        stop.set()
        thread.join()
    head = f"POST {FOLDER}get.php HTTP/1.1\r\nHost: x\r\nContent-Length: 999\r\n".encode()
    pool = ThreadPoolExecutor()
    drips = [pool.submit(drip, *words) for words in
             ((b"x", head, 4, 8), (b"x", head + b"\r\n", 9, 13),
              (b"0" * (1 << 17), head.replace(b"Content-Length: 999", b"Transfer-Encoding: chunked") +
               b"\r\n", 1, 8))]
    ends_within(silent, 1, 8)
    for length, told in ((5, b"HTTP/1.1 100"), (5 << 20, b"HTTP/1.1 417")):
        waiting = caller.tls.wrap_socket(socket.create_connection(("127.0.0.1", service.port), 3),
                                         server_hostname="127.0.0.1")
        waiting.sendall(head.replace(b"999", b"%d\r\nexpect: 100-Continue" % length) + b"\r\n")
        assert waiting.recv(100).startswith(told)

    huge = "link=" + "x" * (512 << 10)
    for status, code, words, headers in [
            (405, 7, ("get.php", None, "GET"), {}),
            (405, 7, ("get.php", "link=a", "PUT"), {}),
            (404, 8, ("other.php", "link=a"), {}),
            (415, 10, ("get.php", "link=a"), {"Content-Type": "multipart/form-data; boundary=a"}),
            (413, None, ("get.php", huge), {}),
            (400, None, ("get.php", "link=a"), {"X": "x" * 17000}),
            (200, 4, ("get.php", huge[:-20]), {}),
            (200, 4, ("create.php", FACTS.format("x" * 4097) + "&permanentSharedLink="), {}),
            (200, 0, ("create.php", FACTS.format("x" * 4096) + "&permanentSharedLink="), {}),
            (200, 2, ("get.php", "link=%FF"), {"Range": "bytes=0-9,0-9"})]:
        told, reply = caller.ask(*words, **headers)
        assert told == status and (reply and reply["StatusCode"]) == code, (words[0], told, reply)
        assert not reply or caller.answer.headers["Client-Address"] == "127.0.0.1"
        if told in (400, 413):
            caller = Caller(stage, service.port)
    # More than is taken at once.
    asking = lambda caller: [caller.ask("get.php", huge[:80000]) for _ in range(100)]
    list(pool.map(asking, [Caller(stage, service.port) for _ in range(8)]))
    for dripping in drips:
        dripping.result()
    del crowd
    service.send(signal.SIGTERM)
    assert service.wait(5) == 0


def limits(stage):
    """Each client has its share, also behind a proxy, and no link without its owner."""
    service = stage.start_service(options=["--connections-per-client", "3", "--requests-per-client",
                                           "9/0.1", "--creates-per-client", "2/0.01"])
    first = [Caller(stage, service.port, "127.0.0.2") for _ in range(4)]
    for caller in first[:3]:
        assert caller.status("get.php", "link=a") == 5
    try:
        first[3].status("get.php", "link=a")
        raise RuntimeError("came in")
    except OSError:
        pass
    said = [first[0].ask("get.php", "link=a") for _ in range(7)]
    assert [status for status, _ in said] == [200] * 6 + [429] and said[-1][1]["StatusCode"] == 13
    # Who asks too often is told so before the body comes, which is not waited for.
    first[0].connection.connect()
    first[0].connection.sock.sendall(f"POST {FOLDER}get.php HTTP/1.1\r\nHost: x\r\nContent-Length: 400000\r\n\r\nlink"
                                     .encode())
    ends_within(first[0].connection.sock, 0, 3)
    owner = Caller(stage, service.port)
    link = owner.create("A")
    cookie = owner.answer.headers["Set-Cookie"].lower()
    for attribute in ("; secure", "; httponly", f"; path={FOLDER}", "; max-age="):
        assert attribute in cookie, cookie
    assert owner.create("B", link) == link
    assert owner.ask("create.php", FACTS.format("C") + "&permanentSharedLink=")[0] == 429
    assert owner.ask("relay.php", "Relay=")[0] == 429
    update = FACTS.format("C") + f"&availabilityStatus=0&sharedLink={link}"
    assert owner.status("update.php", update) == 0
    assert owner.ask("update.php", update.replace("7B%", "7B" + 5000 * "+" + "%"))[0] == 429
    thief = Caller(stage, service.port)
    assert thief.status("delete.php", "link=" + link) == 5
    assert owner.status("delete.php", "link=" + link) == 0
    service.end()

    service = stage.start_service(options=["--proxies", "127.0.0.9"])
    for said, told in ((b"PROXY TCP4 198.51.100.4 127.0.0.1 1 2\r\n", "198.51.100.4"),
                       (b"PROXY UNKNOWN\r\n", "127.0.0.9"),
                       (b"\r\n\r\n\0\r\nQUIT\n\x21\x21\0\x24" + b"\x20\1" + bytes(13) + b"\7" +
                        bytes(20), "2001::7"),
                       (b"PROXY TCP4 me\r\n", None), (b"", None)):
        line = socket.create_connection(("127.0.0.1", service.port), source_address=("127.0.0.9", 0))
        line.sendall(said)
        try:
            caller = Caller(stage, service.port)
            caller.connection.sock = caller.tls.wrap_socket(line, server_hostname="127.0.0.1")
            caller.ask("get.php", "link=a")
            assert caller.answer.headers["Client-Address"] == told
        except OSError:
            assert told is None, said


def operator(stage):
    """Options, a configuration file, a new certificate, health and metrics; and no names in the log."""
    program = os.path.join(stage.build, "zelvo-service")
    good = ["--database", stage.path("links.sqlite"), "--certificate", stage.path("service.pem"),
            "--key", stage.path("service.key")]
    for more, status in [(["--port"], 2), (["--port", "65536"], 2), (["--port", "1x"], 2),
                         (["--key", "again"], 2), (["--color", "red"], 2),
                         (["--proxies", "1.2.3"], 2), (["--config", "/nonexistent"], 2),
                         (["--config", "/"], 2)]:
        assert subprocess.run([program, *good, *more], capture_output=True,
                              check=False).returncode == status, more
    assert subprocess.run([program, *good[2:]], capture_output=True, check=False).returncode == 2
    with open(stage.path("service.conf"), "w", encoding="utf-8") as config:
        config.write("# ours\n" + "".join(f"{good[i][2:]} = {good[i + 1]}\n" for i in (0, 2, 4)) +
                     "operators = 127.0.0.1:9464\nport = 1\nlog-requests = no\n")
    with open(stage.path("service.log"), "w", encoding="utf-8") as log:
        service = stage.start([program, "--config", stage.path("service.conf"), "--port", "8443"],
                              log=log)
        service.wait_for(r"^Service: https://127\.0\.0\.1:8443$")
        caller = Caller(stage, 8443)
        link = caller.create("A")
        assert caller.status("update.php", "link=" + link) == 2
        get = lambda path: urllib.request.urlopen("http://127.0.0.1:9464/" + path).read().decode()
        assert get("health") == "well\n"
        assert 'replies_total{endpoint="create.php",status="0"} 1\n' in get("metrics")
        # Whoever holds every connection in silence keeps nobody out, and loses the oldest ones alone.
        held = [socket.create_connection(("127.0.0.1", 9464)) for _ in range(64)]
        held[0].sendall(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
        assert held[0].recv(4096).startswith(b"HTTP/1.1 200 ")
        assert get("health") == "well\n" == get("health")
        held += [socket.create_connection(("127.0.0.1", 9464)) for _ in range(8)]
        ended = lambda: [held.index(it) for it in select.select(held, [], [], 0)[0]]
        wait_until(lambda: ended() == list(range(1, 9)), 2, "eight connections to end")
        certificate = lambda: ssl.get_server_certificate(("127.0.0.1", 8443))
        before = certificate()
        with open(stage.path("service.pem"), "w", encoding="utf-8") as file:
            file.write("no certificate")
        service.send(signal.SIGHUP)
        time.sleep(0.3)
        assert certificate() == before
        stage.make_certificate()
        service.send(signal.SIGHUP)
        wait_until(lambda: certificate() != before, 5, "the new certificate")
        service.send(signal.SIGTERM)
        assert service.wait(5) == 0
    with open(stage.path("service.log"), encoding="utf-8") as log:
        text = log.read()
    assert "new certificate" in text and link not in text and "127.0.0.1" not in text, text


def disk(stage):
    """A disk that is full is an answer, and not the end; nor is one that may not be written."""
    place = stage.path("small")
    os.mkdir(place)
    program = [os.path.join(stage.build, "zelvo-service"), "--database", place + "/links.sqlite",
               "--certificate", stage.path("service.pem"), "--key", stage.path("service.key"),
               "--creates-per-client", "0", "--creates-per-owner", "0", "--requests-per-client", "0"]
    on = lambda how: ["unshare", "-m", "sh", "-c", f"mount -t tmpfs -o {how} none {place} && "
                      "exec \"$@\"", "sh"]
    # Also with the log of one that was killed, by which alone it could be read.
    service = stage.start(program)
    port = int(service.wait_for(r"^Service: https://127\.0\.0\.1:(\d+)$").group(1))
    Caller(stage, port).create("A")
    service.end(signal.SIGKILL)
    sealed = ["unshare", "-m", "sh", "-c", f"mount --bind {place} {place} && mount -o remount,ro,bind "
              f"{place} && exec \"$@\"", "sh"]
    assert subprocess.run([*sealed, *program], capture_output=True, check=False,
                          timeout=10).returncode == 1
    service = stage.start(program, prefix=on("size=700k"))
    port = int(service.wait_for(r"^Service: https://127\.0\.0\.1:(\d+)$").group(1))
    caller = Caller(stage, port)
    link = caller.create("A")
    form = FACTS.format("x" * 4000) + "&permanentSharedLink="
    wait_until(lambda: caller.ask("create.php", form)[0] == 503, 20, "a full disk")
    assert caller.ask("create.php", form)[1]["StatusCode"] == 6
    assert caller.status("get.php", "link=" + link) == 0
    subprocess.run(["nsenter", "-t", str(service.process.pid), "-m", "mount", "-o",
                    "remount,size=9m", place], check=True)
    assert caller.ask("create.php", form)[0] == 200
    assert caller.status("delete.php", "link=" + link) == 0


def databases(stage):
    """Links go from one kind of database to the other and back as they are; and what an operator does."""
    skip_where_missing("/usr/lib/postgresql/*/bin/postgres")
    os.chmod(stage.folder, 0o711)
    postgres = stage.start([os.path.join(HERE, "..", "support", "postgres"), stage.path("postgres")])
    postgres.wait_for("database system is ready", 60)
    server = f"postgresql://zelvo@/postgres?host={stage.path('postgres')}"
    first, second = stage.path("links.sqlite"), stage.path("back.sqlite")
    program = os.path.join(stage.build, "zelvo-service")
    run = lambda *words: subprocess.run([program, *words], capture_output=True, text=True, check=False)
    stage.start_service().end()
    rows = [(os.urandom(16), os.urandom(32) if i else None, i % 2, 1 - i % 2, int(time.time()) - i * 86400 - 60,
             *("\N{LATIN SMALL LETTER U WITH DIAERESIS}\\N\\\t\r\n'\"\N{GRINNING FACE}" + str(i),) * 8, "h" * 65536)
            for i in range(40)]
    with sqlite3.connect(first) as links:
        links.executemany(f"INSERT INTO links VALUES (NULL{', ?' * 14})", rows)
    assert run("migrate", first, server).stdout == "40 links\n"
    assert "--add" in run("migrate", first, server).stderr
    assert run("migrate", first, server, "--add").returncode == 0
    assert run("migrate", server, second).stdout == "40 links\n"
    with sqlite3.connect(second) as links:
        names = [column[1] for column in links.execute("PRAGMA table_info(links)")][1:]
        assert sorted(links.execute(f"SELECT {', '.join(names)} FROM links")) == sorted(rows)
    for place in (server, second):
        listed = run("links", "list", "--database", place).stdout
        assert listed.count(" available\n") == 1 and listed.count(" unavailable\n") == 15, listed
        assert [run("links", "end", rows[1][0].hex(), "--database", place).returncode for _ in range(2)] == [0, 1]
        assert run("links", "purge", "20", "--database", place).stdout == "20 links\n"
        assert run("links", "list", "--database", place).stdout.count("\n") == 19
    # What is looked at is not changed, not by those who write beside it either, and nothing else is taken for it.
    old, empty = stage.path("old.sqlite"), stage.path("empty.sqlite")
    with sqlite3.connect(old) as links, open(empty, "w", encoding="utf-8"):
        links.executescript("CREATE TABLE links (link TEXT); PRAGMA application_id = 2053928559; PRAGMA user_version = 1")
    refused = {(old, 1): "brought up to date when", (empty, 1): "not a database of",
               (server.replace("/postgres?", "/template1?"), 1): "not a database of",
               **{(place, 2): "a database is" for place in
                  ("postgresql:/a", "Postgres://a/b", "mysql://a/b", "postgres.sqlite")}}
    for (place, status), sentence in refused.items():
        for words in (("migrate", place, stage.path("none")), ("links", "list", "--database", place)) * 2:
            done = run(*words)
            assert done.returncode == status and sentence in done.stderr, (words, done)
    with sqlite3.connect(second, isolation_level=None) as writer, open("/dev/full", "w", encoding="utf-8") as full:
        # More than is kept before it is written.
        for _ in range(2):
            writer.execute(f"INSERT INTO links ({', '.join(names)}) SELECT randomblob(16), {', '.join(names[1:])} "
                           "FROM links")
        writer.execute("BEGIN IMMEDIATE")
        assert run("links", "list", "--database", second).stdout.count("\n") == 76
        done = subprocess.run([program, "links", "list", "--database", second], stdout=full, stderr=-1, check=False)
        assert done.returncode == 1 and b"cannot write" in done.stderr, done
    assert "secret" not in run("links", "list", "--database", "postgres://a:secret@127.0.0.1:1/b").stderr
    assert run("links", "list", "--database", stage.path("none")).returncode == 1
    assert not os.path.exists(stage.path("none"))
    postgres.end(signal.SIGINT)


def kills(stage, rounds=30):
    """No answered create, update or delete is lost or undone by a kill."""
    free = ["--creates-per-client", "0", "--creates-per-owner", "0", "--requests-per-client", "0"]
    chance = random.Random(1)
    answered = 0
    service = None
    for number in range(rounds):
        service = stage.start_service(service.port if service else 0, options=free)
        owners = [Caller(stage, service.port) for _ in range(6)]
        # By link: the name that it has to have, None for none at all. What is being changed when
        # the kill comes may be as before or after.
        states = [{} for _ in owners]

        def work(owner, known, luck):
            nonlocal answered
            current = None
            try:
                for i in range(10**6):
                    name = f"N{i}"
                    if not known or luck < 0.3:
                        known[owner.create(name)] = name
                    else:
                        current = next(iter(known))
                        if luck < 0.8:
                            wanted = name
                            code = owner.status("update.php", FACTS.format(name) + "&sharedLink=" +
                                                current + "&availabilityStatus=0")
                        else:
                            wanted = None
                            code = owner.status("delete.php", "link=" + current)
                        assert code == (5 if known[current] is None else 0), code
                        known[current] = known[current] and wanted
                        known[current] = known.pop(current)
                        current = None
                    answered += 1
                    luck = (luck * 7.31 + 0.17) % 1
            except (OSError, http.client.HTTPException):
                known.pop(current, None)
        pool = ThreadPoolExecutor()
        works = [pool.submit(work, owner, known, chance.random())
                 for owner, known in zip(owners, states)]
        time.sleep(chance.uniform(0.02, 0.25))
        service.end(signal.SIGKILL)
        for working in works:
            working.result()
        service = stage.start_service(service.port, options=free)
        caller = Caller(stage, service.port)
        for link, name in ((link, name) for known in states for link, name in known.items()):
            reply = caller.ask("get.php", "link=" + link)[1]
            assert reply.get("ComputerName") == name, (number, link, name, reply)
        service.end(signal.SIGKILL)
    print(f"{rounds} kills, {answered} answers")
    assert answered > rounds


def main():
    enter_own_network()
    scenario = {each.__name__: each for each in (strangers, limits, operator, disk, kills, databases)}[sys.argv[2]]
    print(scenario.__doc__, flush=True)
    with Stage(os.path.abspath(sys.argv[1])) as stage:
        stage.make_certificate()
        scenario(stage, *map(int, sys.argv[3:]))


if __name__ == "__main__":
    main()
