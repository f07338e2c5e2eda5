"""The Windows program runs on a bare Windows: it is a 32-bit console
program, and the only DLLs it imports are Windows' own."""

import hold_stops  # noqa: F401 (first)

import re
import sys

from harness import Report
from supervise import bounded

WINDOWS_OWN = re.compile(r"(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll",
                         re.IGNORECASE)


def main():
    objdump, program = sys.argv[1:3]
    out, err, status = bounded([objdump, "-p", program], timeout=120)
    if status != 0:
        sys.exit("%s -p failed (%s): %s" % (objdump, status, err.decode(errors="replace")))
    headers = out.decode(errors="replace")
    imported = re.findall(r"DLL Name: (\S+)", headers)
    report = Report()
    report.check("a 32-bit Windows program",
                 [] if "file format pei-i386" in headers
                 else ["objdump does not call it pei-i386"])
    report.check("a console program",
                 [] if re.search(r"^Subsystem\s+0+3\b", headers, re.MULTILINE)
                 else ["its subsystem is not the console (3)"])
    report.check("imports KERNEL32", [] if any(name.lower() == "kernel32.dll"
                                               for name in imported)
                 else ["imports %s" % imported])
    report.check("imports only system DLLs",
                 ["imports %s" % name for name in imported
                  if not WINDOWS_OWN.fullmatch(name)])
    return report.finish()


if __name__ == "__main__":
    sys.exit(main())
