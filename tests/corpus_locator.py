"""Where the reference corpus lies: shared/corpus beside the repository."""
import os


def find_corpus(start):
    """shared/corpus looked for from the folder start upwards; None when there is none."""
    d = os.path.abspath(start)
    while True:
        candidate = os.path.join(d, "shared", "corpus", "manifest.json")
        if os.path.isfile(candidate):
            return os.path.dirname(candidate)
        parent = os.path.dirname(d)
        if parent == d:
            return None
        d = parent
