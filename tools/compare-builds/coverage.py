"""What a corpus covers, from one replay of it (Debian's python3, standard library only).

    coverage.py CORPUS REPLAY_OUT

zolka-nc: for each subcommand (the regridding run, griddes, import, export,
plot, and the top level: no arguments, --help, --version), the calls with status 0 and with an error, and the options each
uses; the options of `zolka-nc --help` and `zolka-nc plot --help` that no
call uses. zolka: the calls by exit status and by termination line (routine
and code), and the codes of ZOLKA and JCLPNT that the README lists and no call
reaches.
"""
import collections
import os
import re
import sys

SUBCOMMANDS = ("griddes", "import", "export", "plot")
RUN_OPTIONS = ("-a", "-g", "-d", "--var", "--uv", "--frac", "--valid-min", "-b", "-f", "--grid",
               "--density", "-z", "--lat-order", "--no-history", "--drop-unsupported", "-P")
TOP_OPTIONS = ("-h", "--help", "-V", "--version")
PLOT_OPTIONS = ("--var", "--uv", "--time", "--level", "--record", "--grid", "--range", "-o", "-h", "--help")
EXPORT_OPTIONS = ("--density", "-h", "--help")
IMPORT_OPTIONS = ("--grid", "-h", "--help")
KNOWN = {"run": RUN_OPTIONS, "top level": TOP_OPTIONS, "plot": PLOT_OPTIONS, "export": EXPORT_OPTIONS, "import": IMPORT_OPTIONS,
         "griddes": ("-h", "--help")}
# The codes the README lists.
ZOLKA_CODES = [str(-k) for k in range(1, 22)] + ["0"]
JCLPNT_CODES = [str(-k) for k in range(1, 10)]
END = re.compile(r"^0[-*]{8}  END  (\S+)\s+[-*]+\s*(-?\d+|\*+)\s*$")


def read(path, mode="r"):
    try:
        with open(path, mode) as f:
            return f.read()
    except OSError:
        return b"" if "b" in mode else ""


def meta(d):
    m = {}
    for line in read(os.path.join(d, "meta")).splitlines():
        k, _, v = line.partition("\t")
        m.setdefault(k, v)
    return m


def words(arg):
    """The option word of an argument ('--var=x' is '--var'; '-remapbil,g' an operator)."""
    if arg.startswith("--") and "=" in arg:
        return arg.split("=", 1)[0]
    return arg


def classify(args):
    if not args or args[0] in TOP_OPTIONS:
        return "top level", args
    if args[0] in SUBCOMMANDS:
        return args[0], args[1:]
    return "run", args


def main():
    corpus, out = sys.argv[1], sys.argv[2]
    inv = os.path.join(corpus, "inv")
    ids = sorted(i for i in os.listdir(inv) if i.isdigit())
    nc_calls = collections.defaultdict(lambda: [0, 0])
    nc_opts = collections.defaultdict(collections.Counter)
    nc_ops = collections.Counter()
    nc_other = collections.Counter()
    z_status = collections.Counter()
    z_end = collections.Counter()
    missing = 0
    for i in ids:
        d = os.path.join(inv, i)
        m = meta(d)
        args = read(os.path.join(d, "argv"), "rb").split(b"\0")[:-1]
        args = [a.decode(errors="replace") for a in args]
        st = read(os.path.join(out, i, "status")).strip()
        if not st:
            missing += 1
            continue
        if m.get("prog") == "zolka-nc":
            sub, rest = classify(args)
            nc_calls[sub][0 if st == "0" else 1] += 1
            known = KNOWN.get(sub, ())
            for a in rest:
                w = words(a)
                if re.match(r"^-?remap[a-z0-9]*,", w) or re.match(r"^-?remap[a-z0-9]*$", w):
                    nc_ops[w.split(",")[0]] += 1
                elif w in known:
                    nc_opts[sub][w] += 1
                elif w.startswith("-") and not re.match(r"^-?[0-9.]", w):
                    nc_other[(sub, w)] += 1
        else:
            z_status[st] += 1
            for line in read(os.path.join(out, i, "stdout"), "rb").decode(errors="replace").splitlines():
                e = END.match(line)
                if e:
                    z_end[(e.group(1), e.group(2))] += 1
    print("%d calls: zolka-nc %d, zolka %d%s" % (len(ids), sum(sum(v) for v in nc_calls.values()),
                                                 sum(z_status.values()),
                                                 ", %d not replayed" % missing if missing else ""))
    print("\nzolka-nc by subcommand (status 0 / error):")
    for sub in ("run", "griddes", "import", "export", "plot", "top level"):
        ok, bad = nc_calls.get(sub, (0, 0))
        flag = "" if ok and bad else "   <- lacks %s" % ("a normal run" if not ok else "an error")
        print("  %-13s %4d / %-4d%s" % (sub, ok, bad, flag))
        if nc_opts.get(sub):
            print("      " + ", ".join("%s %d" % kv for kv in sorted(nc_opts[sub].items())))
        unused = [o for o in KNOWN.get(sub, ()) if o not in nc_opts.get(sub, {})]
        if unused:
            print("      unused: " + " ".join(unused))
    print("  operators: " + ", ".join("%s %d" % kv for kv in sorted(nc_ops.items())))
    if nc_other:
        print("  other option words (CDO's, refused or wrong): " +
              ", ".join("%s %s %d" % (s, w, n) for (s, w), n in sorted(nc_other.items())))
    print("\nzolka by exit status: " + ", ".join("%s: %d" % kv for kv in sorted(z_status.items())))
    print("  termination lines: " + ", ".join("%s %s: %d" % (r, c, n) for (r, c), n in sorted(z_end.items())))
    for routine, codes in (("ZOLKA", ZOLKA_CODES), ("JCLPNT", JCLPNT_CODES)):
        lacking = [c for c in codes if (routine, c) not in z_end]
        print("  %s codes no call reaches: %s" % (routine, " ".join(lacking) if lacking else "none"))


if __name__ == "__main__":
    main()
