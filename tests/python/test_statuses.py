"""The package's status codes, message IDs and texts are tsfl.h's and the
string table's (as generated at build time), and each status raises its class."""

from __future__ import annotations

import ast
import os
import re

import pytest

import tspcx
from tspcx import _api, _statuses
from reference import ROOT
import pcxmake


def header_defines(prefix: str) -> dict:
    """The `#define <prefix>NAME value` lines of tsfl.h."""
    with open(os.path.join(ROOT, "include", "tsfl.h")) as header:
        return {name: int(value) for name, value in
                re.findall(rf"^#define ({prefix}\w+) +(\d+)u?\b", header.read(), re.M)}


def table_texts() -> dict:
    """Each ERR_ ID's text in res/messages.inc, keyed by the ID's value."""
    ids = header_defines("ERR_")
    with open(os.path.join(ROOT, "res", "messages.inc")) as table:
        entries = re.findall(r'^TSFL_MESSAGE\((ERR_\w+), (".*")\)$', table.read(), re.M)
    return {ids[name]: ast.literal_eval(text) for name, text in entries}


def module_constants(prefix: str) -> dict:
    return {name: value for name, value in vars(_statuses).items() if name.startswith(prefix)}


@pytest.mark.parametrize("prefix", ["ST_", "ERR_"])
def test_constants_are_the_headers(prefix):
    assert header_defines(prefix)  # the header still spells them this way
    assert module_constants(prefix) == header_defines(prefix)


def test_messages_are_the_string_tables():
    assert _statuses.MESSAGES == table_texts()
    assert set(_statuses.MESSAGES) == set(header_defines("ERR_").values())


def test_status_enum_names_every_code():
    assert {"ST_" + member.name: member.value for member in tspcx.Status} == header_defines("ST_")
    assert tspcx.Status.BADFILE == 3 and isinstance(tspcx.Status.BADFILE, int)


class FakeLibrary:
    def __init__(self, text):
        self.text = text

    def error_text(self):
        return self.text


# (status, the class it raises)
STATUS_CLASSES = [
    (tspcx.Status.BADFILE, tspcx.BadFileError),
    (tspcx.Status.OPENFAIL, tspcx.OpenFailError),
    (tspcx.Status.NOTSUPPORTED, tspcx.NotSupportedError),
    (tspcx.Status.NOMEM, tspcx.NoMemoryError),
    (tspcx.Status.BADHANDLE, tspcx.BadHandleError),
    (tspcx.Status.BADPTR, tspcx.BadPointerError),
    (tspcx.Status.NOESCAPE, tspcx.Error),
    (77, tspcx.Error),  # a code tsfl.h does not name stays a plain int
]


@pytest.mark.parametrize("status,kind", STATUS_CLASSES,
                         ids=[getattr(s, "name", str(s)) for s, _ in STATUS_CLASSES])
def test_each_status_raises_its_class(status, kind):
    error = _api._filter_error(FakeLibrary("the text"), int(status))
    assert type(error) is kind
    assert error.status == status and type(error.status) is type(status)
    assert error.message == "the text"


def test_filter_failures_carry_status_and_table_text():
    page = pcxmake.make_pcx(pcxmake.sample_picture(16, 8, 8, 1), 8, 1, 5,
                            pcxmake.sample_palette(256))
    with pytest.raises(tspcx.BadFileError) as raised:
        with tspcx.open(page[:200]) as image:
            image[0].to_numpy()
    assert raised.value.status is tspcx.Status.BADFILE
    assert raised.value.message == _statuses.MESSAGES[_statuses.ERR_EOF]

    image = tspcx.open(page)
    image.close()
    with pytest.raises(tspcx.BadHandleError) as raised:
        image[0].to_numpy()
    assert raised.value.status is tspcx.Status.BADHANDLE
