#!/usr/bin/python3
"""Runs the SQL Server test peer (tests/peers/tds_server.py) with every
option passed through, answering BEGIN TRANSACTION and ROLLBACK
TRANSACTION when the peer itself does not: the preview's custom queries
run inside a transaction, and the tests check from the peer's batch log
that it is opened and rolled back. The peer's own handlers, once it has
them, come first. A statement naming dv_divide_by_zero sends one row and
then fails, as a computed column does on its first bad row."""

import os
import sys

peers = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers")
sys.path.insert(0, peers)

import tds_server  # noqa: E402
import tds_statements as stm  # noqa: E402

CURCMD_BEGIN_TRAN = 0xD4
CURCMD_ROLLBACK_TRAN = 0xD6


def handle_begin(session, text, tokens, m):
    session.options["trancount"] = session.options.get("trancount", 0) + 1
    yield stm.Done(CURCMD_BEGIN_TRAN)


def handle_rollback(session, text, tokens, m):
    if not session.options.get("trancount"):
        raise stm.StatementError(3903, "The ROLLBACK TRANSACTION request has no corresponding "
                                 "BEGIN TRANSACTION.")
    session.options["trancount"] = 0
    yield stm.Done(CURCMD_ROLLBACK_TRAN)


def handle_divide_by_zero(session, text, tokens, m):
    def rows():
        yield [1]
        raise stm.StatementError(8134, "Divide by zero error encountered.")
    yield stm.ResultSet([stm.Column("n", stm.SqlType("int"))], rows())


def known(pattern):
    return any(h.pattern.match(pattern) for h in stm.HANDLERS)


if not known("BEGIN TRANSACTION"):
    stm.HANDLERS.append(stm.Handler("begin", r"\s*BEGIN\s+TRAN(SACTION)?\s*$", handle_begin))
if not known("ROLLBACK TRANSACTION"):
    stm.HANDLERS.append(stm.Handler("rollback", r"\s*ROLLBACK(\s+TRAN(SACTION)?)?\s*$",
                                    handle_rollback))

stm.HANDLERS.insert(0, stm.Handler("divide_by_zero", r".*\bdv_divide_by_zero\b", handle_divide_by_zero))

if __name__ == "__main__":
    sys.exit(tds_server.main(sys.argv[1:]))
