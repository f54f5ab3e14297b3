"""Checks that files are opened by their names only through the files' door.

Every file of the shop's folder is opened through the one door of the
platform layer (platform/base/file.cpp, with the list of its own
descriptors in platform/base/own_descriptors.cpp), which never follows a
link in an own file's place and never waits on a pipe. This check reads the
program's code (app, lib, comm, platform; tests and tools aside) for calls
that open a file, or change one, through its name: the system's (open,
openat, creat, fopen, truncate, chmod, chown, utime, mkfifo, the layer's own
openOwn), the standard library's (file streams, std::filesystem calls that
write or change a file by its name), Qt's (QFile, a picture loaded or saved
by its name, a PDF writer given a name) and those of the libraries that open
by name (libarchive, SQLite, CUPS). Removals and renames follow no link and
are not counted.

Outside the door only the openers listed below may stand, each with the
count of its calls in its file and why it is no file of the shop's folder
(or why it cannot follow a link there). A new opener, or one more call of a
listed one, fails the check, naming the file and the line; so does a listed
count left higher than the calls there are.

Usage: check_file_openers.py ROOT. Exit 1 naming each opener found that is
not listed.
"""
import os
import re
import sys

NAMES = r'(?:open|openat|open64|openat2|creat|fopen|freopen|truncate|chmod|chown|lchown|fchmodat|fchownat|' \
        r'utime|utimes|utimensat|mkfifo|mknod|openOwn)'
PATTERNS = [
    ('system', re.compile(r'(?<![\w.>:])(?:::)?' + NAMES + r'\s*\(')),
    ('stream', re.compile(r'\bstd::(?:i|o)?fstream\b|(?<![\w:])(?:i|o)fstream\b')),
    ('filesystem', re.compile(r'\b(?:std::filesystem|fs)::(?:permissions|copy_file|copy|resize_file|'
                              r'last_write_time|create_symlink|create_hard_link)\s*\(')),
    ('qt', re.compile(r'\bQFile\b|\bQSaveFile\b|\bQImageReader\b|\bQImageWriter\b|'
                      r'\.(?:load|save)\(\s*QString::from|QPdfWriter\s*\w*\s*[({]\s*QString')),
    ('library', re.compile(r'\barchive_(?:read|write)_open_(?:filename|file)\b|\bsqlite3_open\w*\s*\(|'
                           r'\bcupsPrintFiles?\w*\s*\(')),
]

# The door: every open of a file of the shop's folder is made here.
DOOR = {'platform/base/file.cpp', 'platform/base/own_descriptors.cpp'}

# Openers outside the door: (file, kind) -> (calls, why).
ALLOWED = {
    ('platform/base/serial_line.cpp', 'system'):
        (1, 'the serial line\'s device (/dev/tty...), no file of a folder'),
    ('platform/base/serial_ports.cpp', 'stream'):
        (1, 'the kernel\'s description of a serial port under /sys'),
    ('platform/base/local_channel.cpp', 'system'):
        (2, 'the marker of the register\'s channel in its private runtime folder (0700), made with O_EXCL '
            'and read with O_NOFOLLOW'),
    ('platform/base/profile.cpp', 'system'):
        (3, 'the settings profile in the user\'s own configuration folder, and its folder for the lock'),
    ('platform/base/folder_sync.cpp', 'system'):
        (1, 'a folder opened to sync its entries (O_DIRECTORY): folders on the way may be links'),
    ('platform/ui/window.cpp', 'qt'):
        (2, 'screenshots a test asks for, written where the test names'),
    ('platform/ui/menu.cpp', 'qt'):
        (1, 'a screenshot of a menu a test asks for'),
    ('platform/ui/document_pdf.cpp', 'qt'):
        (1, 'the operation manual\'s HTML source in the program\'s own folder'),
    ('platform/ui/print_output.cpp', 'filesystem'):
        (2, 'the mode of the print folder and the folders made on the way to it (folders, which may be links)'),
}


def strip_comments(text):
    text = re.sub(r'/\*.*?\*/', lambda m: '\n' * m.group(0).count('\n'), text, flags=re.S)
    return re.sub(r'//[^\n]*', '', text)


def openers(root):
    found = {}
    for top in ('app', 'lib', 'comm', 'platform'):
        for folder, _, names in os.walk(os.path.join(root, top)):
            for name in sorted(names):
                if not name.endswith(('.cpp', '.h')):
                    continue
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, root).replace(os.sep, '/')
                if relative in DOOR:
                    continue
                with open(path, encoding='utf-8') as f:
                    lines = strip_comments(f.read()).split('\n')
                for number, line in enumerate(lines, 1):
                    if line.lstrip().startswith('#'):
                        continue
                    for kind, pattern in PATTERNS:
                        # Only the platform layer reaches the system's calls
                        # (nothing above it includes a system header), and
                        # a header declares rather than calls.
                        if kind == 'system' and (top != 'platform' or not name.endswith('.cpp')):
                            continue
                        for _ in pattern.finditer(line):
                            found.setdefault((relative, kind), []).append((number, line.strip()))
    return found


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    found = openers(sys.argv[1])
    failed = False
    # A listed opener gone (or with fewer calls) has its count lowered here,
    # so that no allowance is left over for a new one.
    for (relative, kind), (allowed, why) in sorted(ALLOWED.items()):
        if len(found.get((relative, kind), [])) < allowed:
            failed = True
            print('%s: fewer %s openers than the %d listed: lower the count in %s' %
                  (relative, kind, allowed, os.path.basename(__file__)))
    for (relative, kind), calls in sorted(found.items()):
        allowed, why = ALLOWED.get((relative, kind), (0, ''))
        if len(calls) <= allowed:
            continue
        failed = True
        print('%s: %d %s opener(s) of a file by its name outside the files\' door (platform/base/file.cpp)%s:' %
              (relative, len(calls), kind, ', %d allowed: %s' % (allowed, why) if allowed else ''))
        for number, line in calls:
            print('  %s:%d: %s' % (relative, number, line))
    if failed:
        print('Open the file through the door (File::open, openOwnFile, openForReading, openToSync), or hand '
              'the library a descriptor the door opened.')
        return 1
    print('every opener of a file by its name is the door\'s or listed')
    return 0


if __name__ == '__main__':
    sys.exit(main())
