"""A folder that takes seconds to make (a demo shop, a database cluster),
made once for what it is made from and copied by each test that needs it.

The first test to need it makes it aside and renames it into place whole: a
test beside it making it too finds either no folder or a whole one, and the
one that came second throws its own away. Nothing depends on another test
having run: a test that finds none makes it.
"""

import hashlib
import os
import shutil
import tempfile


def made_once(parent, prefix, made_from, make, owner=None):
    """The folder parent/<prefix><hash of made_from (bytes)>, made by
    make(folder) into an empty folder (owned by owner, (uid, gid), if given)
    when it is not there yet."""
    folder = os.path.join(parent, prefix + hashlib.sha256(made_from).hexdigest()[:16])
    if os.path.isdir(folder):
        return folder
    aside = tempfile.mkdtemp(prefix=prefix, dir=parent)
    try:
        if owner:
            os.chown(aside, *owner)
        make(aside)
        os.rename(aside, folder)
    except OSError:  # another test's folder came first
        pass
    finally:
        shutil.rmtree(aside, ignore_errors=True)
    return folder
