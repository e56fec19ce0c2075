"""The main job: ``python -m standin [command] [args]``."""

import os
import sys

from standin import main

if __name__ == "__main__":
    code = main.main(sys.argv[1:])
    # The watcher threads are daemons still inside the extension when the
    # interpreter shuts down, and the extension's thread loops do not survive
    # being torn down there yet: leave without finalising.
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(code or 0)
