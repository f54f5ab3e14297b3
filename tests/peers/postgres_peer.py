"""A PostgreSQL server of one test's own, on 127.0.0.1 only, that the test can
stop and start again on the same port (an outside database that goes away
and comes back).

The server is a child of the test: its cluster is a copy, in a temporary
folder, of one initdb made once for this PostgreSQL beside the test's log
folder (initdb takes seconds on a busy machine), with the databases the
test asks for already made by their scripts (made once with the cluster:
each made afresh would take seconds more), and the postmaster runs in the
foreground as user postgres, ending with the test process however that
ends (no server is left behind by a killed test). The test reads and writes
the database with psql.

    server = PostgresPeer(log_dir)   # PostgresMissing: not installed here
    server.sql("CREATE DATABASE shop")
    server.stop(); server.start()
    server.close()

    # The database shop made by tables.sql; the server started while the
    # test sets up the rest, and waited for once the test needs it.
    server = PostgresPeer(log_dir, databases={"shop": "tables.sql"}, wait=False)
    ...
    server.wait_started()
"""

import ctypes
import glob
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
import time

from made_once import made_once


class PostgresMissing(Exception):
    """What the machine lacks to run a server (the test is then skipped)."""


def _program_folder():
    """The bin folder of the newest PostgreSQL installed, or None."""
    best, best_version = None, -1
    for folder in glob.glob("/usr/lib/postgresql/*/bin"):
        if not (os.access(os.path.join(folder, "initdb"), os.X_OK) and
                os.access(os.path.join(folder, "postgres"), os.X_OK)):
            continue
        try:
            version = int(os.path.basename(os.path.dirname(folder)))
        except ValueError:
            continue
        if version > best_version:
            best, best_version = folder, version
    return best


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def postgres_driver():
    """The Unicode PostgreSQL ODBC driver's library (package odbc-postgresql), or None."""
    for path in ("/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so", "/usr/lib/aarch64-linux-gnu/odbc/psqlodbcw.so",
                 "/usr/lib/odbc/psqlodbcw.so"):
        if os.path.exists(path):
            return path
    return None


def sqlite_driver():
    """The SQLite ODBC driver's library (package libsqliteodbc), or None."""
    for path in ("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
                 "/usr/lib/aarch64-linux-gnu/odbc/libsqlite3odbc.so", "/usr/lib/odbc/libsqlite3odbc.so"):
        if os.path.exists(path):
            return path
    return None


class PostgresPeer:
    """One cluster on one port. Use as a context manager, or call close()."""

    def __init__(self, log_dir, databases=None, wait=True):
        self.bin = _program_folder()
        if not self.bin:
            raise PostgresMissing("PostgreSQL's initdb and postgres are not installed under /usr/lib/postgresql")
        self.psql = shutil.which("psql")
        if not self.psql:
            raise PostgresMissing("psql (postgresql-client) is not installed")
        try:
            self.user = pwd.getpwnam("postgres")
        except KeyError:
            raise PostgresMissing("there is no user postgres to run the server as")
        if os.geteuid() not in (0, self.user.pw_uid):
            raise PostgresMissing("the server runs as user postgres: the test must run as root or as postgres")
        self.log_dir = log_dir
        self.log_path = os.path.join(log_dir, "postgres.log")
        self.process = None
        self.databases = dict(databases or {})
        self.folder = tempfile.mkdtemp(prefix="varnex-pg-")
        try:
            os.chown(self.folder, self.user.pw_uid, self.user.pw_gid)
            self.data = os.path.join(self.folder, "data")
            shutil.copytree(os.path.join(self._cluster_made(), "data"), self.data, symlinks=True)
            for folder, folders, files in os.walk(self.data):
                for name in [folder] + [os.path.join(folder, f) for f in folders + files]:
                    os.lchown(name, self.user.pw_uid, self.user.pw_gid)
            self.port = _free_port()
            self.start(wait=wait)
        except BaseException:
            self.close()
            raise

    def __enter__(self):
        return self

    def _cluster_made(self):
        version = subprocess.run([os.path.join(self.bin, "postgres"), "--version"], capture_output=True, text=True,
                                 check=True).stdout
        made_from = f"{self.bin}\0{version}".encode()
        for name, script in sorted(self.databases.items()):
            with open(script, "rb") as text:
                made_from += b"\0" + name.encode() + b"\0" + text.read()

        def make(aside):
            data = os.path.join(aside, "data")
            with open(self.log_path, "ab") as log:
                subprocess.run([os.path.join(self.bin, "initdb"), "-D", data, "-A", "trust",
                                "-U", "postgres", "--no-locale", "-E", "UTF8", "--no-sync"], check=True, stdout=log,
                               stderr=log, stdin=subprocess.DEVNULL, preexec_fn=self._as_postgres)
            if not self.databases:
                return
            # The databases made on a server of the making's own, shut down
            # cleanly before the cluster is renamed into place.
            port = _free_port()
            self._launch(data, port, "")
            try:
                self._wait_started(port, 60)
                for name, script in sorted(self.databases.items()):
                    self._query(f"CREATE DATABASE {name}", "postgres", port=port)
                    self._run_script(script, name, port)
            finally:
                self.stop()
        return made_once(os.path.dirname(os.path.abspath(self.log_dir)), "postgres-cluster-", made_from, make,
                         owner=(self.user.pw_uid, self.user.pw_gid))

    def __exit__(self, *exc):
        self.close()

    def _as_postgres(self):
        if os.geteuid() == 0:
            os.setgid(self.user.pw_gid)
            os.setgroups([])
            os.setuid(self.user.pw_uid)
        # Set after the change of user, which would clear it.
        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG

    def start(self, seconds=60, wait=True):
        """Starts the server on its port and waits until it takes connections
        (unless wait is false: wait_started() then waits)."""
        self._launch(self.data, self.port, self.folder)
        if wait:
            self.wait_started(seconds)

    def wait_started(self, seconds=60):
        self._wait_started(self.port, seconds)

    def _launch(self, data, port, socket_folder):
        log = open(self.log_path, "ab")
        self.process = subprocess.Popen(
            [os.path.join(self.bin, "postgres"), "-D", data, "-p", str(port), "-k", socket_folder,
             "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c", "full_page_writes=off",
             "-c", "synchronous_commit=off"],
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, preexec_fn=self._as_postgres)
        log.close()

    def _wait_started(self, port, seconds):
        deadline = time.monotonic() + seconds
        while self._query("SELECT 1", "postgres", check=False, port=port) != "1":
            if self.process.poll() is not None:
                raise RuntimeError(f"the PostgreSQL server ended at its start (see {self.log_path})")
            if time.monotonic() > deadline:
                raise RuntimeError(f"the PostgreSQL server did not take connections (see {self.log_path})")
            time.sleep(0.1)

    def stop(self):
        """A fast shutdown: every connection is cut, the server ends."""
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
            try:
                self.process.wait(timeout=60)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None

    def running(self):
        return self.process is not None and self.process.poll() is None

    def close(self):
        self.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def _query(self, statement, database, check=True, port=None):
        result = subprocess.run(
            [self.psql, "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
             str(port or self.port), "-U", "postgres", "-d", database, "-c", statement],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, env={**os.environ, "PGCONNECT_TIMEOUT": "5"})
        if result.returncode != 0:
            if check:
                raise RuntimeError(f"psql: {statement!r}: {result.stderr.strip()}")
            return None
        return result.stdout.strip()

    def sql(self, statement, database="postgres"):
        """Runs one statement; its rows as text, one a line, columns split by "|"."""
        return self._query(statement, database)

    def rows(self, statement, database="postgres"):
        """The rows of a query, each a list of its columns' texts."""
        text = self.sql(statement, database)
        return [line.split("|") for line in text.splitlines()] if text else []

    def run_script(self, path, database):
        """Runs an SQL file (";" ends each statement)."""
        self._run_script(path, database, self.port)

    def _run_script(self, path, database, port):
        result = subprocess.run(
            [self.psql, "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p", str(port), "-U",
             "postgres", "-d", database, "-f", path], stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if result.returncode != 0:
            raise RuntimeError(f"psql -f {path}: {result.stderr.strip()}")
