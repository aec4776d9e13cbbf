#!/usr/bin/env python3
"""Stands in for the desktop's opener in the sign-in tests (the tests put it first in PATH as
"xdg-open"): appends its arguments as one JSON line to the file named by FAKE_XDG_OPEN_LOG and, as
a browser would, fetches the address when it is the fake lobby's consent page."""

import json
import os
import sys
import urllib.request

log = os.environ.get("FAKE_XDG_OPEN_LOG")
if log:
    with open(log, "a") as f:
        f.write(json.dumps(sys.argv[1:]) + "\n")
if len(sys.argv) == 2 and "/auth/discord/consent" in sys.argv[1]:
    try:
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        opener.open(sys.argv[1], timeout=5).read()
    except OSError:
        sys.exit(1)
