"""Trees for the case scripts that walk them: a tree is a dict of names, bytes are a
regular file, a dict a folder, and the classes below the other kinds."""
import os
import socket


class Link:
    def __init__(self, target):
        self.target = target


class Unreadable:
    """A file or folder (`content` as above) left with mode 000."""

    def __init__(self, content):
        self.content = content


class Fifo:
    pass


class Socket:
    pass


class Device:
    def __init__(self, kind, major, minor):
        self.kind, self.major, self.minor = kind, major, minor


def build(path, node, sockets=None):
    """Makes `node` at `path`; the sockets made are kept open in `sockets`."""
    if isinstance(node, bytes):
        with open(path, "wb") as f:
            f.write(node)
    elif isinstance(node, dict):
        os.mkdir(path)
        for name, child in node.items():
            build(os.path.join(path, name), child, sockets)
    elif isinstance(node, Link):
        os.symlink(node.target, path)
    elif isinstance(node, Unreadable):
        build(path, node.content, sockets)
        os.chmod(path, 0)
    elif isinstance(node, Fifo):
        os.mkfifo(path)
    elif isinstance(node, Socket):
        # Bound from the folder itself: a socket's name has room for 107 bytes only.
        listener = socket.socket(socket.AF_UNIX)
        here = os.getcwd()
        os.chdir(os.path.dirname(path))
        try:
            listener.bind(os.path.basename(path))
        finally:
            os.chdir(here)
        sockets.append(listener)
    elif isinstance(node, Device):
        os.mknod(path, 0o644 | node.kind, os.makedev(node.major, node.minor))
