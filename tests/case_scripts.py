"""What the Python case scripts share: a failed expectation, a run of the tool, and one
case_ function, named on the command line, run in a temporary folder of its own.

A script's main returns run_case(globals(), NAME) as its exit status: 0 when the case
passed, 1 when an expectation failed, 2 when there is no such case.
"""
import shlex
import subprocess
import tempfile


class Failure(Exception):
    pass


def expect(condition, what, *details):
    if not condition:
        raise Failure("\n".join([what] + [str(d) for d in details]))


def run_tool(command, folder, environment=None, stdin=subprocess.DEVNULL, timeout=120):
    """The status, standard output and standard error (as text) of `command` run in
    `folder`; one still running after `timeout` seconds is a failure."""
    try:
        done = subprocess.run(command, cwd=folder, capture_output=True, stdin=stdin,
                              timeout=timeout, env=environment)
    except subprocess.TimeoutExpired:
        raise Failure(f"{shlex.join(command)}: still running after {timeout} s")
    return done.returncode, done.stdout.decode(errors="replace"), \
        done.stderr.decode(errors="replace")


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
