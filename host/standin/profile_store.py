"""Stand-in for the host's profile store (the player's lifetime profile that
the match history feeds): it records every call it gets, in order, and can
be told to fail some of them."""

import copy


class ProfileStoreError(RuntimeError):
    pass


class RecordingProfileStore:
    """`calls` lists (method name, arguments) in call order. Name a method in
    `fail` (a set) to make it raise ProfileStoreError("boom")."""

    def __init__(self, fail=()):
        self.calls = []
        self.fail = set(fail)

    def _note(self, name, *args):
        self.calls.append((name, copy.deepcopy(args)))
        if name in self.fail:
            raise ProfileStoreError("boom")

    def fold_game(self, row):
        self._note("fold_game", row)

    def rebuild(self):
        self._note("rebuild")

    def reconcile(self, rows):
        self._note("reconcile", rows)

    def fold_dat_matches(self, dat_matches, uuids):
        self._note("fold_dat_matches", dat_matches, uuids)

    def names(self):
        return [c[0] for c in self.calls]
