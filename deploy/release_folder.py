"""The release folder's guard and its swap, for deploy.sh (Linux only).

  release_folder.py guard TEMP [LOCK]
      Guards one run of deploy.sh for as long as its standard input stays open: deploy.sh starts it as
      a coprocess, so the guard ends with deploy.sh however that ends, and its locks are not inherited
      by deploy.sh's other children. It first removes the work folders in TEMP that no live run holds
      (a killed run's), then makes and holds this run's (TEMP/brivanta-deploy-run.XXXXXXXX) and, when given,
      LOCK (opened without following links; a regular file of this user, in a folder only this user can use). Prints "held WORK", or
      "busy" (exit 1) when another deploy holds LOCK. When its input closes it ends every process still
      carrying this run's BRIVANTA_DEPLOY_RUN (the kit's children), then removes the work folder and LOCK.
  release_folder.py swap NEW OUT
      Puts the whole folder NEW in OUT's place in one step: when OUT exists the two are exchanged (the
      old release is then at NEW), else NEW is renamed to OUT.
A refusal is one line on standard error and exit code 1.
"""
import ctypes
import errno
import fcntl
import os
import shutil
import signal
import stat
import sys
import tempfile

AT_FDCWD = -100
RENAME_EXCHANGE = 2


def fail(text):
    print(f"deploy: refused: {text}", file=sys.stderr)
    sys.exit(1)


def check_private_folder(folder):
    # The locks' folder: made here if missing, and then only this user's (another user's link or
    # folder under that name is refused, never followed).
    try:
        os.mkdir(folder, 0o700)
    except FileExistsError:
        pass
    except OSError as error:
        fail(f"{folder}: cannot make the folder of the deploy locks ({error.strerror})")
    found = os.lstat(folder)
    if not stat.S_ISDIR(found.st_mode) or found.st_uid != os.geteuid() or found.st_mode & 0o077:
        fail(f"{folder}: the folder of the deploy locks must be a folder only this user can use; "
             "remove it (another user may have made it), or set XDG_RUNTIME_DIR")


def open_lock(path):
    check_private_folder(os.path.dirname(path))
    # The lock file may have been removed by the deploy before us between our open and our lock:
    # then the lock we hold is on a file nobody else finds, and we open again.
    while True:
        try:
            fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
        except OSError as error:
            if error.errno == errno.ELOOP:
                fail(f"{path}: the lock file is a symbolic link; remove it (the kit never follows a link there)")
            fail(f"{path}: cannot open the lock file ({error.strerror})")
        found = os.fstat(fd)
        if not stat.S_ISREG(found.st_mode) or found.st_uid != os.geteuid():
            fail(f"{path}: the lock file is not a regular file of this user; remove it")
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            print("busy", flush=True)
            sys.exit(1)
        try:
            now = os.stat(path, follow_symlinks=False)
        except FileNotFoundError:
            os.close(fd)
            continue
        if (now.st_dev, now.st_ino) == (found.st_dev, found.st_ino):
            return fd
        os.close(fd)


def carrying_run(run_id):
    marker = f"BRIVANTA_DEPLOY_RUN={run_id}".encode()
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as environ:
                if marker in environ.read().split(b"\0"):
                    yield int(name)
        except OSError:
            continue


WORK_PREFIX = "brivanta-deploy-run."


def try_lock(fd):
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return True
    except BlockingIOError:
        return False


def sweep(temp):
    # A run's work folder is locked by its guard from the moment it has its final name.
    for name in os.listdir(temp):
        path = os.path.join(temp, name)
        if not name.startswith(WORK_PREFIX) or ".new." in name:
            continue
        try:
            fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC)
        except OSError:
            continue
        try:
            if os.fstat(fd).st_uid == os.geteuid() and try_lock(fd):
                shutil.rmtree(path, ignore_errors=True)
        finally:
            os.close(fd)


def make_work(temp):
    # Made under a name the sweep passes over, locked, then given its final name.
    made = tempfile.mkdtemp(prefix=WORK_PREFIX + "new.", dir=temp)
    fd = os.open(made, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    fcntl.flock(fd, fcntl.LOCK_EX)
    work = os.path.join(temp, WORK_PREFIX + os.path.basename(made)[len(WORK_PREFIX) + 4:])
    os.rename(made, work)
    return work, fd


def guard(temp, path):
    run_id = os.environ.get("BRIVANTA_DEPLOY_RUN", "")
    if not run_id:
        fail("release_folder.py guard needs BRIVANTA_DEPLOY_RUN")
    fd = open_lock(path) if path else None
    sweep(temp)
    work, work_fd = make_work(temp)
    print(f"held {work}", flush=True)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    while sys.stdin.buffer.read(65536):
        pass
    for pid in carrying_run(run_id):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    shutil.rmtree(work, ignore_errors=True)
    os.close(work_fd)
    if fd is None:
        return
    try:
        now = os.stat(path, follow_symlinks=False)
        held = os.fstat(fd)
        if (now.st_dev, now.st_ino) == (held.st_dev, held.st_ino):
            os.unlink(path)
    except OSError:
        pass
    os.close(fd)


def swap(new, out):
    if not os.path.lexists(out):
        os.rename(new, out)
        return
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.renameat2(AT_FDCWD, os.fsencode(new), AT_FDCWD, os.fsencode(out), RENAME_EXCHANGE) != 0:
        fail(f"{out}: cannot put the new release in place ({os.strerror(ctypes.get_errno())}); "
             f"the release in {out} is as it was")


if __name__ == "__main__":
    if len(sys.argv) in (3, 4) and sys.argv[1] == "guard":
        guard(sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else "")
    elif len(sys.argv) == 4 and sys.argv[1] == "swap":
        swap(sys.argv[2], sys.argv[3])
    else:
        fail("usage: release_folder.py guard TEMP [LOCK] | swap NEW OUT")
