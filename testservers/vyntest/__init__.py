"""Local entrance, front and meeting servers for the client's end-to-end tests.

Standard library only. The wire format is written here from the protocol's own rules and never
taken from the client's code, so a framing or envelope fault shows up on one of the two sides.
"""

# Families of commands with state of their own register themselves with the servers on import.
from . import meeting  # noqa: E402,F401
from . import rights  # noqa: E402,F401  (widens the meeting room; imported after it)
from . import roomstate  # noqa: E402,F401  (wraps the room family: after meeting)
from . import webvotes  # noqa: E402,F401  (wraps the room family: after roomstate)
from . import layout  # noqa: E402,F401  (wraps the room family: after every other room module)
