"""The main job: ``python -m standin [command] [args]``."""

import sys

from standin import main

if __name__ == "__main__":
    sys.exit(main.main(sys.argv[1:]))
