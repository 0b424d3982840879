#!/usr/bin/python3
"""Checks the one crash report an HTTPS capture server received, independently of the code that sent it.

check_plugin_crash_report.py <capture file> <crash log> <api key> <client token> <app id> <module>
Prints "ok" when there is exactly one request and it is the plug-in report the event-logging service
expects, else the differences, one per line.
"""
import json
import re
import sys
import time
from urllib.parse import parse_qsl

capture, log_path, key, token, app_id, module = sys.argv[1:7]
problems = []


def expect(cond, what):
    if not cond:
        problems.append(what)


posts = [json.loads(line) for line in open(capture) if line.strip()]
expect(len(posts) == 1, f"{len(posts)} requests")
post = posts[0]
expect(post["method"] == "POST" and post["path"] == "/logging_client_events", "request " + post["path"])
expect(post["content_type"].startswith("application/x-www-form-urlencoded"), "type " + post["content_type"])
fields = parse_qsl(post["body"], keep_blank_values=True, strict_parsing=True)
expect([k for k, _ in fields] == ["api_key", "client_token", "message"], f"fields {[k for k, _ in fields]}")
form = dict(fields)
expect(form.get("api_key") == key, "api_key")
expect(form.get("client_token") == token, "client_token")

doc = json.loads(form["message"], object_pairs_hook=lambda pairs: pairs)
top = dict(doc)
expect([k for k, _ in doc] == ["app_id", "app_ver", "time", "session_id", "seq", "log_type", "device_id", "data"],
       f"members {[k for k, _ in doc]}")
expect(top["app_id"] == int(app_id), "app_id")
expect(top["app_ver"] == "3.3.1", "app_ver")
now_ms = time.time() * 1000
expect(isinstance(top["time"], int) and abs(top["time"] - now_ms) < 120000, f"time {top['time']} (now {now_ms})")
expect(re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", top["session_id"]), "session_id")
expect(top["seq"] == 1 and top["log_type"] == "client_event", "seq/log_type")
expect(re.fullmatch(r"[1-9a-f][0-9a-f]{0,24}", top["device_id"]), "device_id " + top["device_id"])
expect(len(top["data"]) == 1, "data")
event = top["data"][0]
expect([k for k, _ in event] == ["name", "time", "module", "extra"], f"event {[k for k, _ in event]}")
ev = dict(event)
expect(ev["name"] == "ombrasono_crash" and ev["time"] == top["time"], "event name/time")
expect(ev["module"] == module, "module " + ev["module"])
extra = ev["extra"]
expect([k for k, _ in extra] == ["os", "os_version", "is_64_bit_os", "version", "git_hash", "daw", "stacktrace",
                                 "stacktrace_normalized"], f"extra {[k for k, _ in extra]}")
ex = dict(extra)
expect(ex["os"] == "Linux" and ex["is_64_bit_os"] is True and ex["version"] == "3.3.1", "os/version")
expect(re.fullmatch(r"[0-9a-f]{12}\+", ex["git_hash"]), "git_hash " + ex["git_hash"])
expect(ex["daw"] == "Unknown", "daw " + ex["daw"])
log = open(log_path, newline="").read()
expect(ex["stacktrace"] == log, "stacktrace")
expect(ex["stacktrace_normalized"] == re.sub(r" 0x[0-9a-fA-F]+", "", log), "stacktrace_normalized")
print("\n".join(problems) if problems else "ok")
