"""The GoogleTest unit tests of the swap engine's typed core."""

from support.gtest_runner import run_core_tests


def test_core_unit_tests():
    run_core_tests("swapguide", "swapguide_core_tests")
