"""The Windows program runs on a bare Windows: it is a 32-bit console
program, and the only DLLs it imports are Windows' own."""

import re
import subprocess
import sys

from harness import Report

WINDOWS_OWN = re.compile(r"(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+)\.dll",
                         re.IGNORECASE)


def main():
    objdump, program = sys.argv[1:3]
    headers = subprocess.run([objdump, "-p", program], capture_output=True,
                             text=True, check=True).stdout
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
