"""python3 -m tspcx: the filter from the command line, for people without pcxconv.

    python3 -m tspcx info FILE...
    python3 -m tspcx convert [-f FORMAT] [-j N] [--scheduler ADDRESS] -o FOLDER FILE...
"""

from __future__ import annotations

import argparse
import sys

from . import Error, _convert
from . import open as open_image


def info(files) -> int:
    status = 0
    for name in files:
        try:
            with open_image(name) as image:
                print(f"{name}: {len(image)} page{'s' if len(image) != 1 else ''}")
                for page in image:
                    header = page.header
                    colours = "no colour table" if page.palette is None else \
                        f"{len(page.palette)} colours"
                    version = header.version if header else "?"
                    print(f"  page {page.index + 1}: version {version}, "
                          f"{page.width} x {page.height}, {page.bits}-bit, {colours}, "
                          f"{page.dpi[0]} x {page.dpi[1]} dpi")
        except Error as error:  # its text names the file, and the page of a DCX
            print(f"tspcx: {error}", file=sys.stderr)
            status = 1
        except OSError as error:
            print(f"tspcx: {name}: {error}", file=sys.stderr)
            status = 1
    return status


def convert(arguments) -> int:
    client = None
    if arguments.scheduler:
        from dask.distributed import Client

        client = Client(arguments.scheduler)
    try:
        results = _convert.convert(arguments.files, arguments.output, arguments.format,
                                   client=client, workers=arguments.jobs)
    finally:
        if client is not None:
            client.close()
    failed = [r for r in results if not r.ok]
    for result in failed:
        print(f"tspcx: {result.error}", file=sys.stderr)
    if failed and len(results) > 1:
        print(f"tspcx: {len(failed)} of {len(results)} conversions failed", file=sys.stderr)
    return 1 if failed else 0


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(
        prog="python3 -m tspcx",
        description="Read PCX images and DCX containers through the PCX/DCX import filter.")
    commands = parser.add_subparsers(dest="command", required=True)
    shown = commands.add_parser("info", help="describe every page of each file")
    shown.add_argument("files", nargs="+", metavar="FILE")
    converting = commands.add_parser(
        "convert", help="convert every page into a folder, named as pcxconv names them")
    converting.add_argument("files", nargs="+", metavar="FILE")
    converting.add_argument("-o", "--output", required=True, metavar="FOLDER",
                            help="the folder the pages are written into")
    converting.add_argument("-f", "--format", default="png", choices=_convert.FORMATS)
    converting.add_argument("-j", "--jobs", type=int, default=None,
                            help="local worker processes (default: one per core)")
    converting.add_argument("--scheduler", metavar="ADDRESS",
                            help="a dask.distributed scheduler to run the pages on")
    arguments = parser.parse_args(argv)
    if arguments.command == "info":
        return info(arguments.files)
    return convert(arguments)


if __name__ == "__main__":
    sys.exit(main())
