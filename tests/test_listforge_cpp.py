"""The GoogleTest unit tests of listforge's C++ kernels."""

from support.gtest_runner import run_core_tests


def test_core_unit_tests():
    run_core_tests("listforge", "listforge_core_tests")
