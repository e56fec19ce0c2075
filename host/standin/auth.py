"""Stand-in for the host's authentication manager: holds the user's bearer
token. The token is a setting (``PELLUCOR_AUTH_TOKEN``) unless given; it is
never shown (its repr masks it)."""

import os
import threading


class AuthManager:
    def __init__(self, token=None):
        self._lock = threading.Lock()
        self._token = token

    def get_token(self):
        """The current bearer token, or "" when the user has none."""
        with self._lock:
            tok = self._token
        if tok is None:
            tok = os.environ.get("PELLUCOR_AUTH_TOKEN", "")
        return tok or ""

    def set_token(self, token):
        with self._lock:
            self._token = token

    def __repr__(self):
        return f"<AuthManager token={'set' if self.get_token() else 'none'}>"
