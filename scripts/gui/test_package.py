"""The installed package under Xvfb: /usr/bin/whiskly opens its window, which the desktop can
match with the installed menu entry, and the entry's Quit action ends it with exit code 0.

Run by scripts/test-package once the package is installed; uses the GUI tests' own session.
"""

import sys
import textwrap

import test_shell

INSTALLED = "/usr/bin/whiskly"


def test_the_installed_package_starts_and_quits():
    test_shell.BINARY = INSTALLED
    return test_shell.in_virtual_session(test_shell.SESSION_HELPERS + textwrap.dedent(r'''
        import configparser
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read("/usr/share/applications/com.lantor.whiskly.desktop.desktop")
        main_group, quit_action = entry["Desktop Entry"], entry["Desktop Action quit"]

        # What the menu starts: the entry's own command line, found on PATH like a desktop does.
        shell = subprocess.Popen(main_group["Exec"].split(), stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True)
        port = int(wait_for_log(r"app server on port (\d+)", process=shell).group(1))
        wait_for_log(r"window main loaded http://localhost:%d/" % port, process=shell)
        window = main_window_id()
        wm_class = x11("xprop", "-id", window, "WM_CLASS")
        if '"%s"' % main_group["StartupWMClass"] not in wm_class:
            fail("the window's class %r does not match the entry's StartupWMClass %r"
                 % (wm_class, main_group["StartupWMClass"]))

        quitter = subprocess.run(quit_action["Exec"].split(), capture_output=True, text=True, timeout=30)
        if quitter.returncode != 0:
            fail("the Quit action failed: %s" % quitter.stderr)
        try:
            code = shell.wait(timeout=20)
        except subprocess.TimeoutExpired:
            fail("the Quit action did not end Whiskly")
        if code != 0:
            fail("Whiskly ended with exit code %s after Quit" % code)
        print("ok")
    '''))


def main():
    code, out, err = test_the_installed_package_starts_and_quits()
    if code == 0:
        print("PASS test_the_installed_package_starts_and_quits")
    else:
        print("FAIL test_the_installed_package_starts_and_quits\n%s\n%s" % (out, err[-4000:]))
    return code


if __name__ == "__main__":
    sys.exit(main())
