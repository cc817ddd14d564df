"""The subscriber's road with auto-enrolment through AT-SPI, as an assistive technology walks it.

Every screen is recognised by its role and name, every control found by its role and its
accessible name (the visible label, never a position) and pressed through its action or filled
through its editable text. Each screen's tree is written to $ORVANE_ARTEFACTS/NN-<screen>.txt.
Every focusable control met on the way must have a name. Started by accessible_road.sh.
"""
import os
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

ARTEFACTS = os.environ["ORVANE_ARTEFACTS"]
OUTBOX = os.environ["ORVANE_OUTBOX"]
TOKEN = "A11Y-ROAD-0001"
PIN = "1234"
LIMIT = 150  # seconds for the whole road


class RoadFailure(Exception):
    pass


def children(node):
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:  # a widget that went away while being walked
            continue
        if child is not None:
            yield child


def states(node):
    try:
        return node.getState()
    except Exception:
        return None


def showing(node):
    s = states(node)
    return s is not None and s.contains(pyatspi.STATE_SHOWING)


def walk(node):
    """The node and its showing descendants, depth first."""
    yield node
    for child in children(node):
        if showing(child):
            yield from walk(child)


def find(root, role, name=None, prefix=None):
    for node in walk(root):
        try:
            if node.getRoleName() != role:
                continue
            if name is not None and node.name != name:
                continue
            if prefix is not None and not (node.name or "").startswith(prefix):
                continue
            return node
        except Exception:
            continue
    return None


def labelled_by(node):
    """The names of the labels a control is labelled by (Qt on Linux names a combo box by its
    value and gives its label through this relation, which screen readers announce)."""
    names = []
    try:
        for relation in node.getRelationSet():
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    except Exception:
        pass
    return names


def find_labelled(root, role, label):
    for node in walk(root):
        try:
            if node.getRoleName() == role and (node.name == label or label in labelled_by(node)):
                return node
        except Exception:
            continue
    return None


def program():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        if app.name == "orvane":
            return app
    return None


def windows(app):
    return [w for w in children(app) if showing(w)]


def describe(node, depth=0):
    lines = []
    try:
        line = "  " * depth + "[%s] %r" % (node.getRoleName(), node.name)
        if node.description:
            line += " description=%r" % node.description
        for label in labelled_by(node):
            line += " labelled-by=%r" % label
        s = states(node)
        if s is not None and s.contains(pyatspi.STATE_FOCUSABLE):
            line += " focusable"
        try:
            action = node.queryAction()
            line += " actions=%s" % [action.getName(i) for i in range(action.nActions)]
        except NotImplementedError:
            pass
        try:
            extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            line += " at %d,%d %dx%d" % (extents.x, extents.y, extents.width, extents.height)
        except NotImplementedError:
            pass
        lines.append(line)
    except Exception as error:
        lines.append("  " * depth + "(gone: %s)" % error)
        return lines
    for child in children(node):
        if showing(child):
            lines += describe(child, depth + 1)
    return lines


class Road:
    def __init__(self):
        self.shots = 0
        self.seen = []
        self.unnamed = []
        self.messages = []
        self.used = 0  # SMS codes of the outbox already given
        self.started = time.monotonic()

    def wait(self, what, condition, timeout=30):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if time.monotonic() - self.started > LIMIT:
                raise RoadFailure("the road took longer than %d s" % LIMIT)
            try:
                value = condition()
            except GLib.GError:
                # A window went while it was being looked at (its object path is gone from the
                # bus): not yet what is waited for; look again.
                value = None
            if value:
                return value
            time.sleep(0.2)
        raise RoadFailure("waited in vain for " + what)

    def record(self, window, label):
        """Writes the screen's tree and checks that its focusable controls have names."""
        self.shots += 1
        self.seen.append(label)
        lines = describe(window)
        path = os.path.join(ARTEFACTS, "%02d-%s.txt" % (self.shots, label.replace("/", " ")[:40]))
        with open(path, "w", encoding="utf-8") as out:
            out.write("\n".join(lines) + "\n")
        if os.environ.get("ORVANE_SCREENSHOTS"):  # the X screen as the user sees it
            subprocess.run(["import", "-window", "root", path[:-4] + ".png"], check=False)
        for node in walk(window):
            try:
                s = states(node)
                role = node.getRoleName()
                # Table cells and list items are named by their texts; the window's own frame
                # by its title.
                if s is None or not s.contains(pyatspi.STATE_FOCUSABLE) or role in ("table cell", "list item"):
                    continue
                if not (node.name or "").strip():
                    self.unnamed.append("%s: [%s]" % (label, role))
            except Exception:
                continue

    def press(self, window, role, name):
        node = self.wait('%s "%s"' % (role, name), lambda: self.enabled(find(window, role, name)))
        action = node.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        for wanted in ("press", "Press", "click", "activate"):
            if wanted in names:
                action.doAction(names.index(wanted))
                return
        raise RoadFailure('%s "%s" has no press action (%s)' % (role, name, names))

    @staticmethod
    def enabled(node):
        s = states(node) if node is not None else None
        return node if s is not None and s.contains(pyatspi.STATE_ENABLED) else None

    def type_into(self, window, role, name=None, prefix=None, text=""):
        node = self.wait("the field %r" % (name or prefix), lambda: self.enabled(find(window, role, name, prefix)))
        node.queryEditableText().setTextContents(text)
        self.wait("the text in the field", lambda: role == "password text" or node.queryText().characterCount == len(text))

    def window(self, app, role, name=None, prefix=None, timeout=60):
        def look():
            for w in windows(app):
                if w.getRoleName() == role and (name is None or w.name == name) and (
                    prefix is None or (w.name or "").startswith(prefix)
                ):
                    return w
            return None

        return self.wait("the window %r" % (name or prefix or role), look, timeout)

    def answer_messages(self, app, until):
        """Presses OK (or "Да") on each message box until the condition holds; the texts kept."""

        def step():
            done = until()
            if done:
                return done
            for w in windows(app):
                if w.name == "PIN-код ключевого носителя" and self.enabled(find(w, "password text")):
                    self.enter_pin(w)
                    return None
                if w.getRoleName() == "alert" or find(w, "alert") is not None:
                    box = w if w.getRoleName() == "alert" else find(w, "alert")
                    texts = [n.name for n in walk(box) if n.getRoleName() == "label" and n.name]
                    self.record(box, "message")
                    self.messages.append(" ".join(texts))
                    for button in ("OK", "Да"):
                        if find(box, "push button", button) is not None:
                            self.press(box, "push button", button)
                            time.sleep(0.5)
                            return None
            return None

        return self.wait("a message box or the next screen", step, 90)

    def enter_pin(self, dialog):
        self.record(dialog, "pin")
        self.type_into(dialog, "password text", prefix="Введите PIN-код", text=PIN)
        self.press(dialog, "push button", "OK")
        self.wait("the PIN dialog to close", lambda: not showing(dialog), 10)

    def confirm_by_sms(self, app):
        """The SMS-code dialog: the newest code the request system sent, then OK."""
        sms = self.window(app, "dialog", "Запрос СМС-кода")
        self.record(sms, "sms code")
        code = self.wait("a new SMS code in the outbox", lambda: len(self.codes()) > self.used and self.codes()[-1])
        self.used = len(self.codes())
        self.type_into(sms, "text", name="Введите полученный СМС-код для продолжения.", text=code)
        self.press(sms, "push button", "OK")

    def codes(self):
        if not os.path.exists(OUTBOX):
            return []
        with open(OUTBOX, encoding="utf-8") as lines:
            return [line.split()[1] for line in lines if len(line.split()) >= 2]

    def run(self):
        app = self.wait("the program on the accessibility bus", program)
        main = self.window(app, "dialog", prefix="Orvane ")
        if "--dump-only" in sys.argv:
            time.sleep(3)
            self.record(main, "main")
            return
        # The carrier shows up in the device list, found by its label.
        devices = self.wait("the device list", lambda: find_labelled(main, "combo box", "Устройство"))
        self.wait("a carrier in the device list", lambda: "RUTOKEN" in " ".join(n.name or "" for n in walk(devices)))
        if find_labelled(main, "combo box", "Криптопровайдер") is None:
            raise RoadFailure('no combo box labelled "Криптопровайдер"')
        self.record(main, "main")
        self.type_into(main, "text", name="Маркер доступа", text=TOKEN)
        self.press(main, "push button", "Создать запрос")

        data = self.window(app, "dialog", "Данные запроса пользователя")
        if find(data, "table", "Данные запроса пользователя") is None:
            raise RoadFailure("the request data list has no name")
        self.record(data, "request data")
        self.press(data, "push button", "Данные верны")

        self.enter_pin(self.window(app, "dialog", "PIN-код ключевого носителя"))

        preview = self.answer_messages(
            app, lambda: next((w for w in windows(app) if find(w, "push button", "Подписать и отправить")), None)
        )
        self.record(preview, "request form")
        self.press(preview, "push button", "Подписать и отправить")

        self.confirm_by_sms(app)

        # The request is sent; the auto-enrolment window, then the certificate's form.
        def progress_or_form():
            for w in windows(app):
                if w.name == "Производится выпуск сертификата." and "auto-enrolment" not in self.seen:
                    bar = find(w, "progress bar", "Производится выпуск сертификата.")
                    if bar is None:
                        raise RoadFailure("the auto-enrolment window's bar has no name")
                    self.record(w, "auto-enrolment")
                if find(w, "push button", "Подписать") is not None:
                    return w
            return None

        form = self.answer_messages(app, progress_or_form)
        if "auto-enrolment" not in self.seen:
            raise RoadFailure("the auto-enrolment window was not seen")
        self.record(form, "certificate form")
        self.press(form, "push button", "Подписать")
        self.confirm_by_sms(app)
        self.press(form, "push button", "Записать на носитель")

        finish = self.answer_messages(app, lambda: next((w for w in windows(app) if w.name == "Сертификат получен"), None))
        self.record(finish, "finish")
        self.press(finish, "push button", "Установить сертификат")
        self.answer_messages(
            app,
            lambda: any("установлен в хранилище" in m for m in self.messages)
            and self.enabled(find(main, "push button", "Создать запрос")),
        )
        self.record(main, "main at the end")


def main():
    road = Road()
    failure = None
    try:
        road.run()
    except RoadFailure as error:
        failure = str(error)
    for line in road.messages:
        print("message:", line)
    print("screens:", ", ".join(road.seen))
    if road.unnamed:
        failure = failure or "focusable controls without a name: " + "; ".join(road.unnamed)
    if failure:
        app = program()
        if app is not None:
            with open(os.path.join(ARTEFACTS, "on-failure.txt"), "w", encoding="utf-8") as out:
                for w in windows(app):
                    out.write("\n".join(describe(w)) + "\n")
        print("accessible road failed:", failure)
        return 1
    print("accessible road passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
