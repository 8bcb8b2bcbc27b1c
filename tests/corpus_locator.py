"""Where the reference corpus lies: tests/data/corpus in this repository."""
import os

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "corpus")


def find_corpus(start=None):
    """The corpus folder (start is ignored: the corpus travels with the tests)."""
    del start
    return CORPUS
