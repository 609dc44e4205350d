"""What the Python case scripts share: a failed expectation, and one case_ function, named
on the command line, run in a temporary folder of its own.

A script's main returns run_case(globals(), NAME) as its exit status: 0 when the case
passed, 1 when an expectation failed, 2 when there is no such case.
"""
import tempfile


class Failure(Exception):
    pass


def expect(condition, what, *details):
    if not condition:
        raise Failure("\n".join([what] + [str(d) for d in details]))


def run_case(namespace, name, after=None):
    """Runs case_NAME of `namespace` in a fresh folder; `after(folder)` runs once the case
    has ended, however it ended, before the folder is removed."""
    case = namespace.get("case_" + name)
    if case is None:
        print("no such case: " + name)
        return 2
    with tempfile.TemporaryDirectory() as folder:
        try:
            case(folder)
        except Failure as failure:
            print("FAIL " + name + ": " + str(failure))
            return 1
        finally:
            if after is not None:
                after(folder)
    print("ok   " + name)
    return 0
