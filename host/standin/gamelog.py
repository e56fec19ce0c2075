"""Writer of synthetic MTGO binary game logs (``Match_GameLog_<uuid>.dat``).

MTGO frames every record as: 8 bytes of .NET ticks (little-endian), one kind
byte (0 for game lines), the text's byte length in .NET's 7-bit
variable-length encoding, then the UTF-8 text. Cards inside the text are
tokens ``@[Name@:A,B:@]`` where A is twice the catalogue id and B the
card's instance id; a turn record starts with ``@PTurn``.

Tests and the bundled samples use this to play a match into a file, in as
many appends as they like.
"""

import os
import struct
import uuid as _uuid

# .NET ticks (100 ns since 0001-01-01) of 2025-01-01T00:00:00Z.
_TICKS_2025 = 638712864000000000
BONUS_TURN_SUFFIX = " - Extra Turn"


def varint7(n):
    """.NET's 7-bit encoded length (BinaryWriter.Write7BitEncodedInt)."""
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def encode_record(text, kind=0, ticks=_TICKS_2025):
    raw = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    return struct.pack("<Q", ticks) + bytes([kind]) + varint7(len(raw)) + raw


def card(name, cat_id, instance):
    """A card token naming catalogue id ``cat_id`` (written doubled)."""
    return f"@[{name}@:{2 * cat_id},{instance}:@]"


def match_log_name(match_uuid):
    return f"Match_GameLog_{match_uuid}.dat"


class GameLogWriter:
    """Appends framed records to one match's binary game log."""

    def __init__(self, path, ticks=_TICKS_2025):
        self.path = str(path)
        self.ticks = ticks
        self._instance = 100

    @classmethod
    def in_dir(cls, directory, match_uuid=None):
        match_uuid = match_uuid or str(_uuid.uuid4())
        w = cls(os.path.join(str(directory), match_log_name(match_uuid)))
        w.match_uuid = match_uuid
        return w

    def encode(self, text, kind=0):
        self.ticks += 10_000_000  # one second per record
        return encode_record(text, kind, self.ticks)

    def append_bytes(self, data):
        with open(self.path, "ab") as f:
            f.write(data)

    def record(self, text, kind=0):
        """Appends one record; returns its bytes."""
        data = self.encode(text, kind)
        self.append_bytes(data)
        return data

    def next_instance(self):
        self._instance += 1
        return self._instance

    # Game lines as MTGO writes them.
    def join(self, player):
        return self.record(f"{player} joined the game.")

    def chooses(self, player, first=True):
        return self.record(f"{player} chooses to play {'first' if first else 'second'}.")

    def begins(self, player, n=7):
        return self.record(f"{player} begins the game with {n} cards in hand.")

    def mulligan(self, player, n):
        return self.record(f"{player} mulligans to {n} cards.")

    def turn(self, number, player, extra=False):
        name = player + (BONUS_TURN_SUFFIX if extra else "")
        return self.record(f"@PTurn {number}: {name}")

    def play(self, player, verb, name, cat_id, tail="", instance=None):
        inst = instance if instance is not None else self.next_instance()
        return self.record(f"{player} {verb} {card(name, cat_id, inst)}{tail}.")

    def casts(self, player, name, cat_id, tail="", instance=None):
        return self.play(player, "casts", name, cat_id, tail, instance)

    def plays(self, player, name, cat_id, instance=None):
        return self.play(player, "plays", name, cat_id, "", instance)

    def draws(self, player, count="a", card_word=None):
        word = card_word or ("card" if count in ("a", "an", "one", 1, "1") else "cards")
        return self.record(f"{player} draws {count} {word}.")

    def concedes(self, player):
        return self.record(f"{player} has conceded from the game.")

    def wins_game(self, player):
        return self.record(f"{player} wins the game.")

    def match_status(self, player, verb, a, b):
        return self.record(f"{player} {verb} the match {a}-{b}.")
