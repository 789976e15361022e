#!/usr/bin/python3
"""Kill drill (run on demand, not a test): the real program on a fresh folder
watches a card folder while 200 photos are copied into it and two tablets
complete orders; it is killed with SIGKILL at a random moment of the copy,
started again and the monitor started again on the same folder. Each round
then counts what was lost:

  photos never imported   photos of the card without a gallery copy
  leftover .tmp files     temporary files left in the gallery or order folders
  incomplete folders      active orders whose folder lacks files of their lines
  lost confirmed orders   completions answered as done that the database lacks

Loopback only; every round has its own folder and a time limit.
Usage: /usr/bin/python3 bench/kill-drill.py BINARY [ROUNDS] [--until HH:MM (UTC)] [--seed N]
"""
import argparse
import datetime
import http.client
import io
import json
import os
import random
import re
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from PIL import Image

PHOTOS = 200
SESSION = "Session1"
TMP_NAME = re.compile(r"(\.(jpe?g|png|webp)\.tmp$)|(^\..+\.\d+-\d+\.tmp$)", re.I)


def photo_bytes(i):
    # Small but real: 640 x 480 with some texture, so decoding takes a moment.
    img = Image.new("RGB", (640, 480), ((i * 37) % 256, (i * 91) % 256, 120))
    px = img.load()
    for y in range(0, 480, 8):
        for x in range(0, 640, 8):
            px[x, y] = ((x * i) % 256, (y * 3) % 256, (x + y) % 256)
    out = io.BytesIO()
    img.save(out, "JPEG", quality=90)
    return out.getvalue()


class Program:
    def __init__(self, binary, base):
        self.binary, self.base = binary, base
        self.log = os.path.join(base, "brindlow", "brindlow", "logs", "brindlow.log")
        self.proc = None
        self.port = None

    def start(self, limit=60, serving=True):
        offset = os.path.getsize(self.log) if os.path.exists(self.log) else 0
        env = {"LOCALAPPDATA": self.base, "BRINDLOW_HEADLESS": "1", "BRINDLOW_ADMIN_PASSWORD": "drill-pw",
               "PATH": os.environ.get("PATH", "/usr/bin:/bin")}
        self.proc = subprocess.Popen([self.binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.time() + limit
        while time.time() < end:
            if os.path.exists(self.log):
                with open(self.log, "rb") as f:
                    f.seek(offset)
                    text = f.read().decode("utf-8", "replace")
                m = re.findall(r'"msg":"bound external listener to (?:preferred|fallback|ephemeral) port","port":(\d+)', text)
                if m:
                    self.port = int(m[-1])
                    if not serving:
                        return True
                    try:
                        if request(self.port, "GET", "/login")[0] == 200:
                            return True
                    except OSError:
                        pass
            if self.proc.poll() is not None:
                return False
            time.sleep(0.05)
        return False

    def kill(self, sig=signal.SIGKILL):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, method, target, body=None, cookie=None, timeout=10):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    headers = {}
    if body is not None:
        body = urllib.parse.urlencode(body)
        headers["Content-Type"] = "application/x-www-form-urlencoded"
    if cookie:
        headers["Cookie"] = "session=" + cookie
    c.request(method, target, body=body, headers=headers)
    r = c.getresponse()
    data = r.read()
    got = None
    for k, v in r.getheaders():
        if k.lower() == "set-cookie" and v.startswith("session="):
            got = v[8:].split(";")[0]
    c.close()
    return r.status, data, got


def sign_in(port):
    _, _, cookie = request(port, "GET", "/login")
    status, _, got = request(port, "POST", "/login", {"username": "admin", "password": "drill-pw"}, cookie)
    return got or cookie


def start_monitor(port, cookie, card):
    status, body, _ = request(port, "POST", "/events/monitor", {"monitor_path": card}, cookie)
    return status == 200 and b"Failed to start" not in body


def tmp_files(*roots):
    n = 0
    for root in roots:
        for d, _, files in os.walk(root):
            n += sum(1 for f in files if TMP_NAME.search(f))
    return n


def gallery_copies(images):
    d = os.path.join(images, SESSION)
    if not os.path.isdir(d):
        return set()
    return {f for f in os.listdir(d) if not f.startswith(".") and f.lower().endswith(".jpg")
            and os.path.getsize(os.path.join(d, f)) > 0}


def tablet(port, images, stop, confirmed, k):
    """Fills a cart with two photos that have gallery copies and completes it, again and again."""
    n = 0
    while not stop.is_set():
        have = sorted(gallery_copies(images))
        if len(have) < 2:
            time.sleep(0.05)
            continue
        try:
            status, _, cookie = request(port, "GET", "/gallery", timeout=5)
            for name in random.sample(have, 2):
                status, _, got = request(port, "POST", "/cart/add",
                                         {"name": name, "path": SESSION + "/" + name, "class": SESSION,
                                          "order_name": "Tablet%d-%d" % (k, n)}, cookie, timeout=5)
                cookie = got or cookie
                if status != 200:
                    raise OSError("add answered %d" % status)
            status, _, _ = request(port, "POST", "/cart/complete", {}, cookie, timeout=5)
            if status in (200, 302):
                confirmed.append("Tablet%d-%d" % (k, n))
            n += 1
        except (OSError, http.client.HTTPException):
            time.sleep(0.05)


def order_figures(db, orders_dir):
    """The names of the orders past the cart, and how many active ones lack photos in their folder."""
    con = sqlite3.connect(db)
    rows = con.execute("SELECT name, number, completed, order_details FROM order_data").fetchall()
    con.close()
    present, incomplete = set(), 0
    for name, number, completed, details in rows:
        if completed == -1:
            continue
        present.add(name)
        try:
            lines = json.loads(details or "[]")
        except ValueError:
            lines = []
        want = {l.get("alt") for l in lines if isinstance(l, dict) and l.get("alt")}
        folder = os.path.join(orders_dir, "%s %s" % (name, number))
        have = set(os.listdir(folder)) if os.path.isdir(folder) else set()
        if completed == 0 and not want <= have:
            incomplete += 1
    return present, incomplete


def round_once(binary, seed, photos):
    rng = random.Random(seed)
    base = tempfile.mkdtemp(prefix="brl-drill-")
    card, orders = os.path.join(base, "card"), os.path.join(base, "orders")
    os.makedirs(os.path.join(card, SESSION))
    os.makedirs(orders)
    images = os.path.join(base, "brindlow", "brindlow", "static", "img")
    p = Program(binary, base)
    result = {}
    try:
        # First start makes the store; the event and a free port of our own are
        # written into it while the program is down (another program may hold
        # the default port, and must never be the one asked).
        if not p.start(serving=False):
            return {"error": "first start failed"}
        p.kill(signal.SIGTERM)
        db = os.path.join(base, "brindlow", "brindlow", "app.db")
        con = sqlite3.connect(db)
        con.execute("UPDATE settings SET server_port = ?", (free_port(),))
        con.execute("UPDATE events SET is_active = 0")
        con.execute("INSERT INTO events (event_name, images_location, orders_location, order_folders, is_active)"
                    " VALUES ('Drill', ?, ?, 1, 1)", (card, orders))
        con.commit()
        con.close()
        if not p.start():
            return {"error": "second start failed"}
        cookie = sign_in(p.port)
        if not start_monitor(p.port, cookie, card):
            return {"error": "monitor did not start"}

        stop, confirmed = threading.Event(), []
        tablets = [threading.Thread(target=tablet, args=(p.port, images, stop, confirmed, k)) for k in range(2)]
        for t in tablets:
            t.start()
        written = [0]

        def writer():
            for i in range(PHOTOS):
                path = os.path.join(card, SESSION, "IMG_%04d.jpg" % i)
                with open(path, "wb") as f:
                    f.write(photos[i % len(photos)])
                written[0] += 1
                time.sleep(0.01)

        w = threading.Thread(target=writer)
        w.start()
        time.sleep(rng.uniform(0.5, 2.5))
        p.kill()  # SIGKILL, mid-copy
        result["killed_after_photos"] = written[0]
        stop.set()
        for t in tablets:
            t.join()
        w.join()

        if not p.start():
            return {"error": "restart failed"}
        cookie = sign_in(p.port)
        if not start_monitor(p.port, cookie, card):
            return {"error": "monitor did not restart"}
        # Settled: the job is done and the gallery has not changed for 3 s (at most 60 s).
        last, since, end = -1, time.time(), time.time() + 60
        while time.time() < end:
            n = len(gallery_copies(images))
            status, body, _ = request(p.port, "GET", "/system-status", cookie=cookie)
            st = json.loads(body) if status == 200 else {}
            idle = st.get("completed", 0) >= st.get("totalQueued", 0) and not st.get("batchActive", False)
            if n != last or not idle:
                last, since = n, time.time()
            elif time.time() - since > 3 or n == PHOTOS and idle:
                break
            time.sleep(0.2)
        p.kill(signal.SIGTERM)

        present, incomplete = order_figures(db, orders)
        result.update({
            "photos_never_imported": PHOTOS - len(gallery_copies(images)),
            "leftover_tmp": tmp_files(images, orders),
            "incomplete_order_folders": incomplete,
            "confirmed": len(confirmed),
            "lost_confirmed_orders": len([c for c in confirmed if c not in present]),
        })
        return result
    finally:
        p.kill()
        shutil.rmtree(base, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("rounds", nargs="?", type=int, default=60)
    ap.add_argument("--until", help="UTC HH:MM after which no new round starts")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--from", dest="first", type=int, default=1, help="first round number (to rerun rounds)")
    a = ap.parse_args()
    deadline = None
    if a.until:
        now = datetime.datetime.now(datetime.timezone.utc)
        h, m = map(int, a.until.split(":"))
        deadline = now.replace(hour=h, minute=m, second=0, microsecond=0)
        if deadline < now:
            deadline += datetime.timedelta(days=1)
    photos = [photo_bytes(i) for i in range(8)]
    totals = {"rounds": 0, "rounds_losing_photos": 0, "photos_never_imported": 0, "leftover_tmp": 0,
              "incomplete_order_folders": 0, "confirmed": 0, "lost_confirmed_orders": 0, "errors": 0}
    for r in range(a.first - 1, a.first - 1 + a.rounds):
        if deadline and datetime.datetime.now(datetime.timezone.utc) >= deadline:
            print("stopped at the time limit after %d rounds" % r, flush=True)
            break
        res = round_once(a.binary, a.seed * 1000 + r, photos)
        print(json.dumps({"round": r + 1, **res}), flush=True)
        if "error" in res:
            totals["errors"] += 1
            continue
        totals["rounds"] += 1
        totals["rounds_losing_photos"] += res["photos_never_imported"] > 0
        for k in ("photos_never_imported", "leftover_tmp", "incomplete_order_folders", "confirmed",
                  "lost_confirmed_orders"):
            totals[k] += res[k]
    print("TOTAL " + json.dumps(totals), flush=True)


if __name__ == "__main__":
    main()
