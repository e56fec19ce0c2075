"""Stand-in for the host's `service.branding`: the running build's version."""

import os

__version__ = os.environ.get("PELLUCOR_BUILD_VERSION") or "1.4.2"
