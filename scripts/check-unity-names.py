#!/usr/bin/python3
"""Does compiling sources together change what any of them means?

CMake compiles each library's sources in batches, one unit per batch (CMakeLists.txt: QB_UNITY).
A file there sees the declarations, using-directives and macros of the files before it: a call
meant for its own file-local function can take another file's function of the same name that
matches better (whatever the parameter count, default arguments included), a template's overload
set can grow, a name can bind to another file's type or constant, and nothing warns. This parses
every batch as CMake made it and each of its files alone, through libclang with the flags CMake
gives the batch, and compares what every name spelled in every file refers to (the entity, by its
unified symbol resolution); a file is reported when a reference differs, or when it spells a macro
that a file before it in its batch defines and leaves defined.

  check-unity-names.py COMPILE_COMMANDS_JSON...    the batches of these builds
Exit status 0: batching changes no file; 1: it changes some (listed); 2: a unit cannot be parsed.
"""
import collections
import json
import multiprocessing
import os
import re
import shlex
import sys

import clang.cindex as ci

# A batch's parse: for each file, the set of its references (line, column, kind of reference,
# entity); a readable form of every entity; errors that make the parse worthless.
Parse = collections.namedtuple("Parse", "refs shown errors")
# A file's parse alone (its references only), the identifiers it spells (first line of each) and
# the macros it leaves defined (line of the definition).
Alone = collections.namedtuple("Alone", "parse identifiers macros")

_index = None


def _start_worker():
    global _index
    _index = ci.Index.create()


_PROJECT = os.path.dirname(os.path.dirname(os.path.realpath(__file__))) + os.sep


def _in_project(cursor):
    loc = cursor.location
    return loc.file is not None and os.path.realpath(loc.file.name).startswith(_PROJECT)


def _where(cursor):
    loc = cursor.location
    name = os.path.basename(loc.file.name) if loc.file is not None else "?"
    return f"{name}:{loc.line}"


def _target(cursor):
    """What a reference names, as (entity, readable form); None for no reference."""
    if cursor.kind == ci.CursorKind.OVERLOADED_DECL_REF:
        # A name left unresolved until a template is instantiated: its whole overload set, of the
        # project's own declarations. The standard library's overloads of a name differ with the
        # standard headers a batch happens to include (another file's <algorithm> brings the
        # parallel forms of std::move); they are no file's own names to confuse.
        lib = ci.conf.lib
        decls = [d for d in (lib.clang_getOverloadedDecl(cursor, i)
                             for i in range(lib.clang_getNumOverloadedDecls(cursor)))
                 if _in_project(d)]
        if not decls:
            return None
        entity = "|".join(sorted(d.get_usr() for d in decls))
        return entity, "one of {" + ", ".join(sorted(f"{d.displayname} ({_where(d)})"
                                                     for d in decls)) + "}"
    ref = cursor.referenced
    if ref is None or ref == cursor:
        return None
    return ref.get_usr() or f"{ref.kind.name}@{_where(ref)}", f"{ref.displayname} ({_where(ref)})"


def _collect(cursor, refs, shown):
    for child in cursor.get_children():
        if child.kind.is_reference() or child.kind.is_expression():
            target = _target(child)
            if target is not None:
                loc = child.location
                refs.add((loc.line, loc.column, child.kind.name, target[0]))
                shown[target[0]] = target[1]
        _collect(child, refs, shown)


def _parse(path, args, files):
    """References of each of `files` in the unit at `path`: every declaration spelled there at the
    top level, walked whole."""
    tu = _index.parse(path, args=list(args))
    errors = [str(d) for d in tu.diagnostics if d.severity >= ci.Diagnostic.Error]
    refs = {f: set() for f in files}
    shown = {}
    for top in tu.cursor.get_children():
        f = top.location.file
        if f is not None and f.name in refs:
            _collect(top, refs[f.name], shown)
    return tu, Parse(refs, shown, errors)


def _macro_use(tu, path):
    identifiers = {}
    macros = {}
    tokens = list(tu.get_tokens(extent=tu.cursor.extent))
    for i, tok in enumerate(tokens):
        if tok.location.file is None or tok.location.file.name != path:
            continue
        if tok.kind == ci.TokenKind.IDENTIFIER:
            identifiers.setdefault(tok.spelling, tok.location.line)
        starts_line = i == 0 or tokens[i - 1].location.line != tok.location.line
        if tok.spelling == "#" and starts_line and i + 2 < len(tokens):
            directive, name = tokens[i + 1].spelling, tokens[i + 2].spelling
            if directive == "define":
                macros[name] = tok.location.line
            elif directive == "undef":
                macros.pop(name, None)
    return identifiers, macros


def _alone(job):
    path, args = job
    tu, parse = _parse(path, args, [path])
    return job, Alone(parse._replace(refs=parse.refs[path]), *_macro_use(tu, path))


def _together(job):
    unit, args, members = job
    return unit, _parse(unit, args, members)[1]


def _arguments(entry):
    """A batch's compile flags as libclang takes them: no compiler, output or input."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    args = []
    skip = False
    for w in words[1:]:
        if skip:
            skip = False
        elif w == "-o":
            skip = True
        elif w != "-c" and w != entry["file"] and not w.startswith("-Werror"):
            args.append(w)
    # GCC's own warning options mean nothing to clang, and the check judges no style.
    return tuple(args + ["-Wno-unknown-warning-option", "-Wno-everything"])


def _members(unit):
    with open(unit, encoding="utf-8") as f:
        return tuple(re.findall(r'^#include "(.*)"$', f.read(), re.MULTILINE))


def _shown(path):
    """A path as the report gives it: from the current folder when it lies below it."""
    relative = os.path.relpath(path)
    return path if relative.startswith("..") else relative


def _changes(members, args, together, alone):
    """Each member's changes when batched, as report lines."""
    for i, member in enumerate(members):
        own = alone[(member, args)]
        batched = together.refs[member]
        lines = []
        for line, col in sorted({(r[0], r[1]) for r in batched ^ own.parse.refs}):
            def named(refs, shown):
                return " / ".join(sorted({shown[r[3]] for r in refs if r[:2] == (line, col)}))
            lines.append(f"{_shown(member)}:{line}:{col}: alone "
                         f"{named(own.parse.refs, own.parse.shown) or 'nothing'}; batched "
                         f"{named(batched, together.shown) or 'nothing'}")
        for earlier in members[:i]:
            for name, defined in sorted(alone[(earlier, args)].macros.items()):
                if name in own.identifiers:
                    lines.append(f"{_shown(member)}:{own.identifiers[name]}: {name} is a macro that"
                                 f" {_shown(earlier)}:{defined} defines and leaves defined")
        if lines:
            yield member, lines


def main(argv):
    if len(argv) < 2:
        print("usage: check-unity-names.py COMPILE_COMMANDS_JSON...", file=sys.stderr)
        return 2
    # Builds that share a batch (the same files, the same flags) have it checked once.
    batches = {}
    for database in argv[1:]:
        with open(database, encoding="utf-8") as f:
            for entry in json.load(f):
                if re.search(r"/Unity/unity_\d+_cxx\.cxx$", entry["file"]):
                    unit = os.path.join(entry["directory"], entry["file"])
                    batches.setdefault((_members(unit), _arguments(entry)), unit)
    if not batches:
        print(f"check-unity-names: no batched units in {' '.join(argv[1:])}", file=sys.stderr)
        return 2
    files = sorted({(m, args) for members, args in batches for m in members})
    with multiprocessing.Pool(os.cpu_count(), initializer=_start_worker) as pool:
        alone = dict(pool.imap_unordered(_alone, files))
        together = dict(pool.imap_unordered(
            _together, [(unit, args, members) for (members, args), unit in batches.items()]))

    unparsed = [(path, a.parse.errors) for (path, _), a in alone.items() if a.parse.errors]
    unparsed += [(unit, p.errors) for unit, p in together.items() if p.errors]
    for path, errors in sorted(unparsed):
        print(f"check-unity-names: cannot parse {_shown(path)}:", file=sys.stderr)
        for e in errors[:10]:
            print(f"  {e}", file=sys.stderr)
    if unparsed:
        return 2

    changed = 0
    for (members, args), unit in sorted(batches.items(), key=lambda b: b[1]):
        for member, lines in _changes(members, args, together[unit], alone):
            changed += 1
            print(f"check-unity-names: {_shown(member)} means something else batched"
                  f" ({_shown(unit)}) than alone:")
            for line in lines:
                print(f"    {line}")
    if changed:
        print("check-unity-names: rename the file-local name that one file takes from another (or"
              " undefine the macro at the end of its file)")
        return 1
    print(f"check-unity-names: {len(batches)} batches, {len(files)} files: each file's names mean"
          " the same batched and alone")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
