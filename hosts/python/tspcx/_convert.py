"""Archives converted page by page, on a Dask cluster or a local process pool.

Each page is one task, written by pcxconv's own conversion (the same writers
and settings, so the files are pcxconv's byte for byte) under the name
pcxconv gives it; for TIFF and PDF, which hold every page, each file is one
task and one output. Every page's outcome comes back, failures included: a file
that cannot be read, a page that cannot be decoded or written, a task whose
worker was lost.
"""

from __future__ import annotations

import ctypes
import os
from concurrent.futures import ProcessPoolExecutor
from typing import Iterable, List, NamedTuple, Optional, Sequence, Tuple

from . import _binding

FORMATS = ("png", "bmp", "pnm", "ppm", "pgm", "pbm", "tiff", "pdf")
# The formats whose one file holds every page of an input.
WHOLE_FILE_FORMATS = ("tiff", "pdf")


class PageResult(NamedTuple):
    """One page's outcome. ``page`` counts from 0 (0 also for a file that
    could not be read, whose ``pages`` is 0); ``output`` is the file written,
    or None; ``error`` is None or the message, which begins with the name it
    concerns."""

    source: str
    page: int
    pages: int
    output: Optional[str]
    error: Optional[str]

    @property
    def ok(self) -> bool:
        return self.error is None


def output_names(path: str, pages: int, out_dir: str, format: str = "png") -> List[str]:
    """The outputs of a file of `pages` pages in `out_dir`, named by pcxconv's
    own rule: NAME.FORMAT for one page, else NAME-N.FORMAT for page N (from
    1), N zero-padded to the width of the page count; for TIFF and PDF the
    one file NAME.FORMAT that every page goes into, once for each page."""
    lib = _binding.library()
    if format in WHOLE_FILE_FORMATS:
        return [os.path.join(out_dir, lib.output_name(path, 1, 0, format))] * pages
    return [os.path.join(out_dir, lib.output_name(path, pages, page, format)) for page in range(pages)]


def _count_pages(path: str) -> Tuple[int, Optional[str]]:
    """A task: the number of pages of `path`, or the reason there are none."""
    from ._api import Error, Image

    try:
        with Image(path) as image:
            return len(image), None
    except Error as error:
        return 0, f"{path}: {error.message}"
    except OSError as error:
        return 0, f"{path}: cannot open: {error.strerror or error}"


def _convert_job(job: Tuple[str, str, int, int, str, str]) -> PageResult:
    """A task: one page written; never raises for the page's own failures."""
    name, path, pages, page, output, format = job
    try:
        lib = _binding.library()
        message = ctypes.create_string_buffer(1024)
        if format in WHOLE_FILE_FORMATS:
            written = lib.file_converter()(os.fsencode(lib.path), os.fsencode(path), pages,
                                           os.fsencode(output), format.encode(), message, len(message))
        else:
            written = lib.converter()(os.fsencode(lib.path), os.fsencode(path), pages, page,
                                      os.fsencode(output), format.encode(), message, len(message))
        if written == 1:
            return PageResult(name, page, pages, output, None)
        text = message.value.decode("utf-8", "replace")
        # pcxconv's messages name the path it was given; report the name.
        if text.startswith(path):
            text = name + text[len(path):]
        return PageResult(name, page, pages, None, text)
    except Exception as error:  # the library cannot be loaded on this worker
        return PageResult(name, page, pages, None, f"{name}: {error}")


def _run(function, items: Sequence, client, workers: Optional[int]) -> List:
    """function over items on the client or the pool, results in order; an
    exception of the machinery comes back in place of its item's result."""
    if not items:
        return []
    if client is not None:
        futures = client.map(function, items, pure=False)
        results = []
        for future in futures:
            try:
                results.append(future.result())
            except Exception as error:  # a lost worker, a task that raised
                results.append(error)
        return results
    with ProcessPoolExecutor(max_workers=workers) as pool:
        futures = [pool.submit(function, item) for item in items]
        results = []
        for future in futures:
            try:
                results.append(future.result())
            except Exception as error:
                results.append(error)
        return results


def convert(paths: Iterable[str], out_dir: str, format: str = "png", client=None,
            workers: Optional[int] = None) -> List[PageResult]:
    """Converts every page of every file in `paths` into `out_dir` (which must
    exist), on the ``dask.distributed`` `client` when one is given (every
    worker must see the files and `out_dir` at the same paths: a shared or
    object file system), else on a local pool of `workers` processes. Returns
    one PageResult per page (per file for a file that cannot be read), in the
    order of the files and their pages. A failure stops nothing else. For
    TIFF and PDF a file is one task that writes all its pages into one
    output; each of its pages' results gives that output, or its failure."""
    if format not in FORMATS:
        raise ValueError(f"format must be one of {', '.join(FORMATS)}, not {format!r}")
    if not os.path.isdir(out_dir):
        raise NotADirectoryError(f"{out_dir}: no such folder")
    names = [os.fspath(p) for p in paths]
    absolute = [os.path.abspath(n) for n in names]
    folder = os.path.abspath(out_dir)

    counts = _run(_count_pages, absolute, client, workers)
    results: List[Optional[PageResult]] = []
    jobs = []
    slots = []
    claimed = {}
    for name, path, count in zip(names, absolute, counts):
        if isinstance(count, Exception):
            count = (0, f"{name}: {count}")
        pages, error = count
        if error is not None:
            if error.startswith(path):
                error = name + error[len(path):]
            results.append(PageResult(name, 0, 0, None, error))
            continue
        outputs = output_names(name, pages, folder, format)
        if format in WHOLE_FILE_FORMATS and outputs:
            if outputs[0] in claimed:
                results.append(PageResult(name, 0, pages, None,
                                          f"{outputs[0]}: would be written twice (from "
                                          f"{claimed[outputs[0]]} and {name})"))
                continue
            claimed[outputs[0]] = name
            slots.append(len(results))
            results.append(None)
            jobs.append((name, path, pages, 0, outputs[0], format))
            continue
        for page, output in enumerate(outputs):
            if output in claimed:
                results.append(PageResult(name, page, pages, None,
                                          f"{output}: would be written twice (from "
                                          f"{claimed[output]} and {name})"))
                continue
            claimed[output] = name
            slots.append(len(results))
            results.append(None)
            jobs.append((name, path, pages, page, output, format))

    for slot, job, done in zip(slots, jobs, _run(_convert_job, jobs, client, workers)):
        if isinstance(done, Exception):
            done = PageResult(job[0], job[3], job[2], None, f"{job[0]}: {done}")
        results[slot] = done
    return _each_page(results, format)


def _each_page(results: List[PageResult], format: str) -> List[PageResult]:
    """A whole file's one result as one for each of its pages."""
    if format not in WHOLE_FILE_FORMATS:
        return results
    return [result._replace(page=page) for result in results
            for page in range(max(result.pages, 1) if result.page == 0 else 1)]
