"""Threshold age identities: files sealed to a recipient that anyone may use, opened by k
custodians.

An age X25519 identity is 32 random bytes, which is exactly what varnhold splits. So a fresh
secret split into envelope shares is a threshold identity: its recipient (``age1...``) is public
and anyone can encrypt to it, with this module or the standard ``age`` tool; decryption needs k
shares, rebuilt with :func:`varnhold.combine` (which locates wrong shares first when more than k
are given). The age format itself, streaming and armor come from ``pyrage``; the identity's
Bech32 text from ``bech32``.

Errors are :class:`varnhold.ShareError` for share problems and :class:`AgeError` for everything
on the age side. No message shows a share, a secret or an identity. The rebuilt secret and the
identity text live in Python objects that cannot be wiped; keep the process short-lived.

Needs Python 3.10 or later (pyrage has no build for 3.9): importing this module on 3.9 raises
ImportError saying so. Nothing else in varnhold imports it.
"""

from __future__ import annotations

import os
import sys
from dataclasses import dataclass, field
from typing import Any, Iterable, List, Optional, Protocol, Sequence, Tuple, Union

from . import Scheme, combine, generate_key, split

# Compared through a name so that type checkers for 3.9 still check the rest of the module.
_MINIMUM_PYTHON = (3, 10)
if sys.version_info[:2] < _MINIMUM_PYTHON:
    raise ImportError(
        "varnhold.age needs Python 3.10 or later: its age library, pyrage, "
        "is not available for Python %d.%d" % sys.version_info[:2]
    )

try:
    import bech32

    # pyrage ships no type information: this module types what it uses of it.
    import pyrage  # type: ignore[import-untyped, import-not-found, unused-ignore]
except ImportError:  # pragma: no cover - an installation without the dependencies
    raise ImportError(
        "varnhold.age needs the packages pyrage and bech32 (pip install pyrage bech32)"
    ) from None

__all__ = [
    "AgeError",
    "Identity",
    "ThresholdIdentity",
    "EMBED_LIMIT",
    "new_identity",
    "identity_text",
    "recipient",
    "seal",
    "unseal",
    "seal_file",
    "unseal_file",
    "check_recipients",
    "encrypt_share",
    "load_identities",
    "read_identities",
    "decrypt_share",
    "seal_embedded",
    "embed",
    "is_embedded",
    "parse_embedded",
    "unseal_embedded",
]

# An identity object of pyrage (X25519 or SSH), as load_identities returns them.
Identity = Any

# Data sealed into share files by seal_embedded: every file carries a full copy of it.
EMBED_LIMIT = 65536
# An identity file is a few lines or one SSH key; anything larger is not one.
_IDENTITY_FILE_LIMIT = 1 << 20

_IDENTITY_HRP = "age-secret-key-"
_ARMOR_BEGIN = "-----BEGIN AGE ENCRYPTED FILE-----"
_ARMOR_END = "-----END AGE ENCRYPTED FILE-----"
_SSH_KEY_MARKERS = (b"-----BEGIN OPENSSH PRIVATE KEY-----", b"-----BEGIN RSA PRIVATE KEY-----")
_NOT_OPENED = "the identity rebuilt from these shares does not open this file"


class AgeError(ValueError):
    """An age problem: a recipient or identity that cannot be used, a file that the rebuilt
    identity does not open, sealed data that is damaged, data too large to embed. The message
    never shows a share, a secret or an identity."""


class _Reader(Protocol):
    def read(self, size: int, /) -> bytes: ...


class _Writer(Protocol):
    def write(self, data: bytes, /) -> Any: ...


@dataclass(frozen=True)
class ThresholdIdentity:
    """A fresh identity split into envelope shares: ``recipient`` is public, any k of
    ``shares`` rebuild the identity. The shares are left out of the repr."""

    recipient: str
    shares: Tuple[str, ...] = field(repr=False)


def _identity_of(secret: bytes) -> str:
    """The identity text AGE-SECRET-KEY-1... of 32 secret bytes, the X25519 scalar as stored."""
    words = bech32.convertbits(secret, 8, 5)
    if len(secret) != 32 or words is None:
        raise AgeError("an age identity is made from exactly 32 bytes")
    text: str = bech32.bech32_encode(_IDENTITY_HRP, words)
    return text.upper()


def _recipient_of(secret: bytes) -> str:
    return str(pyrage.x25519.Identity.from_str(_identity_of(secret)).to_public())


def new_identity(k: int, n: int, *, scheme: Scheme = "shamir") -> ThresholdIdentity:
    """A fresh 32-byte secret split into n envelope shares, any k of which rebuild it, and the
    recipient of the X25519 identity it is. Raises as :func:`varnhold.split` for k and n."""
    secret = generate_key()
    shares = split(secret, k, n, scheme=scheme)
    return ThresholdIdentity(recipient=_recipient_of(secret), shares=tuple(shares))


def identity_text(shares: Iterable[str], *, k: Optional[int] = None) -> str:
    """The identity text ``AGE-SECRET-KEY-1...`` rebuilt from the shares (as for
    :func:`varnhold.combine`; ShareError when they do not agree). This is the secret itself."""
    return _identity_of(combine(shares, k=k))


def recipient(shares: Iterable[str], *, k: Optional[int] = None) -> str:
    """The recipient ``age1...`` of the identity the shares rebuild; nothing else leaves."""
    return _recipient_of(combine(shares, k=k))


def _parse_recipient(text: str) -> Any:
    """A pyrage recipient for ``age1...`` or an SSH public key (ssh-ed25519, ssh-rsa)."""
    if not isinstance(text, str):
        raise TypeError(f"a recipient must be str, not {type(text).__name__}")
    line = text.strip()
    try:
        if line.startswith("age1"):
            return pyrage.x25519.Recipient.from_str(line)
        if line.startswith(("ssh-ed25519 ", "ssh-rsa ")):
            return pyrage.ssh.Recipient.from_str(line)
    except pyrage.RecipientError as error:
        raise AgeError(f"the recipient {line[:24]}... cannot be used: {error}") from None
    raise AgeError(
        "a recipient is an age public key (age1...) or an SSH public key "
        "(ssh-ed25519 ... or ssh-rsa ...)"
    )


class _Streams:
    """The caller's reader and writer as pyrage calls them. pyrage turns whatever they raise
    (a full disk, Ctrl-C) into its own error, or drops it when it comes from the last write;
    this keeps the original to raise it again, and counts the bytes written."""

    def __init__(self, reader: _Reader, writer: _Writer):
        self._reader = reader
        self._writer = writer
        self.failure: Optional[BaseException] = None
        self.written = 0

    def read(self, size: int) -> bytes:
        try:
            return self._reader.read(size)
        except BaseException as error:
            self.failure = error
            raise

    def write(self, data: bytes) -> int:
        rest = bytes(data)
        try:
            # A raw file may take part of the data; the rest is written until all of it is.
            while rest:
                count = self._writer.write(rest)
                if not isinstance(count, int):
                    break  # a writer that reports nothing took everything
                if count <= 0:
                    raise OSError("the output took none of the data written to it")
                rest = rest[count:]
        except BaseException as error:
            self.failure = error
            raise
        self.written += len(data)
        return len(data)

    def flush(self) -> None:
        pass

    def reraise(self) -> None:
        """Raises the caller's own exception when one of its streams failed."""
        if self.failure is not None:
            raise self.failure


def seal(
    reader: _Reader, writer: _Writer, recipients: Iterable[str], *, armored: bool = False
) -> None:
    """Encrypts everything ``reader`` gives into ``writer`` as an age file to the recipients
    (a threshold recipient or any age or SSH public keys), streaming with bounded memory.
    ``armored`` writes the ASCII armor. Errors in the streams themselves are raised as they
    are (KeyboardInterrupt included); what was written by then is not a usable file."""
    if isinstance(recipients, str):
        raise TypeError("recipients must be an iterable of str, not a single str")
    parsed = [_parse_recipient(r) for r in recipients]
    if not parsed:
        raise AgeError("at least one recipient is needed")
    streams = _Streams(reader, writer)
    try:
        pyrage.encrypt_io(streams, streams, parsed, armored=armored)
    except (pyrage.EncryptError, OSError) as error:
        streams.reraise()
        raise AgeError(f"the file could not be sealed: {error}") from None
    # pyrage drops an error of the last write (a small file is written only at its end).
    streams.reraise()


def unseal(
    reader: _Reader, writer: _Writer, shares: Iterable[str], *, k: Optional[int] = None
) -> None:
    """Rebuilds the identity from the shares and decrypts the age file ``reader`` gives into
    ``writer``, streaming with bounded memory.

    Wrong shares are located before anything is read (ShareError, as for
    :func:`varnhold.combine`). When the rebuilt identity does not open the file (a cheating or
    foreign share, shares of another identity), AgeError says exactly that and nothing has been
    written. age authenticates the file in chunks of 64 KiB and each chunk is written only after
    it has been authenticated; but a file damaged or cut short further on fails after the good
    chunks before it were written. So a caller must treat the output as valid only when this
    function returns: write to a temporary file and remove it on any exception."""
    identity = pyrage.x25519.Identity.from_str(identity_text(shares, k=k))
    streams = _Streams(reader, writer)
    try:
        pyrage.decrypt_io(streams, streams, [identity])
    except (pyrage.DecryptError, OSError) as error:
        streams.reraise()
        raise _decrypt_error(error, streams.written) from None
    streams.reraise()


def seal_file(source: str, target: str, recipients: Iterable[str]) -> None:
    """As :func:`seal`, from the file at path ``source`` into the file at path ``target``
    (created or truncated), all inside pyrage: faster than streams for large files. Python
    signal handlers run only once it returns."""
    parsed = [_parse_recipient(r) for r in check_recipients(recipients)]
    try:
        pyrage.encrypt_file(source, target, parsed)
    except (pyrage.EncryptError, OSError) as error:
        raise AgeError(f"the file could not be sealed: {error}") from None


def unseal_file(
    source: str, target: str, shares: Iterable[str], *, k: Optional[int] = None
) -> None:
    """As :func:`unseal`, from the file at path ``source`` into the file at path ``target``
    (created or truncated), all inside pyrage. On any error ``target`` may hold part of the
    data: the caller removes it."""
    identity = pyrage.x25519.Identity.from_str(identity_text(shares, k=k))
    try:
        pyrage.decrypt_file(source, target, [identity])
    except (pyrage.DecryptError, OSError) as error:
        written = os.path.getsize(target) if os.path.exists(target) else 0
        raise _decrypt_error(error, written) from None


def check_recipients(recipients: Iterable[str]) -> List[str]:
    """The recipients as given, each checked to be usable (AgeError names the first that is
    not); at least one."""
    if isinstance(recipients, str):
        raise TypeError("recipients must be an iterable of str, not a single str")
    checked = list(recipients)
    for text in checked:
        _parse_recipient(text)
    if not checked:
        raise AgeError("at least one recipient is needed")
    return checked


def _decrypt_error(error: Exception, written: int) -> AgeError:
    if "No matching keys" in str(error):
        return AgeError(_NOT_OPENED)
    if written:
        return AgeError(
            f"the sealed file is damaged or cut short after {written} bytes of authentic "
            "data; discard the output"
        )
    return AgeError(f"this is not a readable age file: {error}")


def encrypt_share(share: str, recipient: str) -> str:
    """The share text encrypted to one custodian's recipient (``age1...``, ``ssh-ed25519 ...``
    or ``ssh-rsa ...``), as armored age text that ``age -d -i KEY`` opens."""
    if not isinstance(share, str):
        raise TypeError(f"a share must be str, not {type(share).__name__}")
    line = share.strip().lstrip("\ufeff")
    if not line or not line.isascii() or len(line.splitlines()) != 1:
        raise AgeError("a share is one line of ASCII text")
    to = [_parse_recipient(recipient)]
    sealed: bytes = pyrage.encrypt(line.encode("ascii") + b"\n", to, True)
    return sealed.decode("ascii")


def read_identities(data: bytes, name: str = "identity") -> List[Identity]:
    """The identities in the contents of one identity file: an age identity file
    (``AGE-SECRET-KEY-1...`` lines, ``#`` comments and blank lines) or an SSH private key without
    a passphrase. ``name`` labels errors. A passphrase-protected key is refused with a message
    that says what to do instead."""
    if any(marker in data for marker in _SSH_KEY_MARKERS):
        try:
            return [pyrage.ssh.Identity.from_buffer(data)]
        except pyrage.IdentityError as error:
            if "decrypted" in str(error):
                raise AgeError(
                    f"{name}: this SSH key is protected by a passphrase, which varnhold cannot "
                    f"open; decrypt the share with the standard age tool (age -d -i {name} "
                    "FILE) or give an identity without a passphrase"
                ) from None
            raise AgeError(f"{name}: this SSH key cannot be used: {error}") from None
    if data.lstrip().startswith((_ARMOR_BEGIN.encode(), b"age-encryption.org/")):
        raise AgeError(
            f"{name}: this identity file is itself encrypted; decrypt the share with the "
            f"standard age tool (age -d -i {name} FILE) or give an unencrypted identity"
        )
    identities: List[Identity] = []
    text = data.decode("utf-8", "replace").lstrip("\ufeff")
    for number, line in enumerate(text.splitlines(), 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        try:
            identities.append(pyrage.x25519.Identity.from_str(line))
        except pyrage.IdentityError:
            # The line is not shown: it may be a key with a typo.
            raise AgeError(
                f"{name}:{number}: not an age identity (AGE-SECRET-KEY-1...) nor an SSH private key"
            ) from None
    if not identities:
        raise AgeError(f"{name}: holds no identity")
    return identities


def load_identities(paths: Iterable[Union[str, os.PathLike[str]]]) -> List[Identity]:
    """The identities of every identity file given (see :func:`read_identities`); each file
    is read up to 1 MiB and refused beyond that."""
    if isinstance(paths, str):
        raise TypeError("paths must be an iterable of paths, not a single str")
    identities: List[Identity] = []
    for path in paths:
        name = os.fspath(path)
        with open(path, "rb") as file:
            data = file.read(_IDENTITY_FILE_LIMIT + 1)
        if len(data) > _IDENTITY_FILE_LIMIT:
            raise AgeError(f"{name}: larger than 1 MiB, not an identity file")
        identities.extend(read_identities(data, name))
    if not identities:
        raise AgeError("no identity file was given")
    return identities


def decrypt_share(sealed: Union[str, bytes], identities: Sequence[Identity]) -> str:
    """The share text inside an encrypted share (armored or binary age), opened with one of the
    identities (see :func:`load_identities`)."""
    data = sealed.encode("ascii", "replace") if isinstance(sealed, str) else bytes(sealed)
    if not identities:
        raise AgeError("no identity was given to open the share")
    try:
        plain: bytes = pyrage.decrypt(data, list(identities))
    except pyrage.DecryptError as error:
        if "No matching keys" in str(error):
            raise AgeError("none of the identities given opens this share") from None
        raise AgeError(f"this is not a readable encrypted share: {error}") from None
    try:
        return plain.decode("ascii").strip()
    except UnicodeDecodeError:
        raise AgeError("the encrypted file does not hold a share") from None


def seal_embedded(
    data: bytes, k: int, n: int, *, scheme: Scheme = "shamir"
) -> Tuple[str, List[str]]:
    """Seals small data (a passphrase, a seed phrase, a key: at most :data:`EMBED_LIMIT` bytes)
    to a fresh threshold identity and returns its recipient and n share file texts, each holding
    its share and the armored sealed data, so that any k of them alone recover the data."""
    if not isinstance(data, (bytes, bytearray, memoryview)):
        raise TypeError(f"data must be bytes, not {type(data).__name__}")
    if len(data) > EMBED_LIMIT:
        raise AgeError(
            f"embedded sealing takes at most 64 KiB ({EMBED_LIMIT} bytes), got {len(data)}: "
            "every share file carries a full copy of the sealed data; seal larger data to a "
            "separate file instead"
        )
    identity = new_identity(k, n, scheme=scheme)
    sealed: bytes = pyrage.encrypt(
        bytes(data), [pyrage.x25519.Recipient.from_str(identity.recipient)], True
    )
    armored = sealed.decode("ascii")
    return identity.recipient, [embed(share, armored) for share in identity.shares]


def embed(share: str, armored: str) -> str:
    """One embedded share file text: the share line, then the armored sealed data."""
    return share.strip() + "\n" + armored.strip() + "\n"


def is_embedded(text: str) -> bool:
    """True when the text holds armored sealed data (an embedded share file, or a damaged one
    that :func:`parse_embedded` will describe)."""
    return any(line.strip() == _ARMOR_BEGIN for line in text.splitlines())


def parse_embedded(text: str) -> Tuple[str, str]:
    """(share, armored sealed data) of an embedded share file text. Line ends, blank lines and
    a byte-order mark are forgiven."""
    lines = [line.strip() for line in text.lstrip("\ufeff").splitlines()]
    if lines.count(_ARMOR_BEGIN) != 1 or lines.count(_ARMOR_END) != 1:
        raise AgeError("an embedded share file holds exactly one block of armored sealed data")
    begin, end = lines.index(_ARMOR_BEGIN), lines.index(_ARMOR_END)
    before = [line for line in lines[:begin] if line]
    if end < begin or any(lines[end + 1 :]):
        raise AgeError("an embedded share file ends with its block of armored sealed data")
    if len(before) != 1:
        raise AgeError(f"an embedded share file holds one share line, found {len(before)}")
    return before[0], "\n".join(lines[begin : end + 1]) + "\n"


def unseal_embedded(texts: Iterable[str], *, k: Optional[int] = None) -> bytes:
    """The data sealed into embedded share file texts, from any k of them (more are verified as
    by :func:`varnhold.combine`). Any copy of the sealed data that the rebuilt identity opens
    is used, so one damaged copy does not lose the data."""
    if isinstance(texts, str):
        raise TypeError("texts must be an iterable of str, not a single str")
    shares: List[str] = []
    copies: List[str] = []
    for position, text in enumerate(texts, 1):
        try:
            share, armored = parse_embedded(text)
        except AgeError as error:
            raise AgeError(f"file {position}: {error}") from None
        shares.append(share)
        if armored not in copies:
            copies.append(armored)
    identity = pyrage.x25519.Identity.from_str(identity_text(shares, k=k))
    failure = AgeError(_NOT_OPENED)
    for armored in copies:
        try:
            plain: bytes = pyrage.decrypt(armored.encode("ascii"), [identity])
            return plain
        except pyrage.DecryptError as error:
            if "No matching keys" not in str(error):
                failure = AgeError(f"the embedded sealed data is damaged: {error}")
    raise failure
