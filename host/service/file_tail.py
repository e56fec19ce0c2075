"""Stand-in for the host's `service.file_tail`: incremental reader of one
binary game log. (Minimal until the game-log reader is filled in.)"""

import os


class FileTail:
    def __init__(self, path):
        self.path = path
        try:
            self.pos = os.path.getsize(path)
        except OSError:
            self.pos = 0

    @classmethod
    def _parse(cls, blob, start=0):
        return []

    def poll(self):
        return []
