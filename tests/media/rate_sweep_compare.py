#!/usr/bin/env python3
"""Puts the class lines of media_rate_sweep TSV files side by side, the first file as the base,
and marks a class where a later file is worse than the base (on the same draws):
  mean rate under 97% of the base's, the worst draw's mean under 90% of the base's,
  half size 5 points more of the time, loss 0.5 points more, time back at 90% 3 s longer on
  the mean, more draws never back, or 2 points more of the draws late (back at 90% after 30 s,
  or never: a mean can hide a tail of them).
Also lists, per class, the draws whose mean fell under 80% of the base's same draw.

  rate_sweep_compare.py BASE.tsv OTHER.tsv [MORE.tsv ...]
"""
import csv
import sys


def read(path):
    classes, draws = {}, {}
    with open(path, newline="") as f:
        for row in csv.DictReader(f, delimiter="\t"):
            if row["kind"] == "class":
                classes[row["class"]] = row
            else:
                draws[(row["class"], int(row["draw"]))] = row
    label = next(iter(classes.values()))["label"] if classes else path
    return label, classes, draws


LATE_MS = 30000  # back at 90% after this, or never: late


def late(draws, name):
    """Of a class's draws that tell a time back (a path that lifts or ends), how many and how many late."""
    rows = [d for (c, _), d in draws.items() if c == name and (float(d["back90_ms"]) >= 0 or int(d["never_back"]))]
    return len(rows), sum(1 for d in rows if int(d["never_back"]) or float(d["back90_ms"]) > LATE_MS)


def worse(base, other, base_late=(0, 0), other_late=(0, 0)):
    why = []
    f = lambda row, key: float(row[key])
    if f(other, "mean_kbps") < 0.97 * f(base, "mean_kbps"):
        why.append("mean")
    if f(other, "worst_mean_kbps") < 0.90 * f(base, "worst_mean_kbps"):
        why.append("worst")
    if f(other, "half_share") > f(base, "half_share") + 0.05:
        why.append("half")
    if f(other, "lost_share") > f(base, "lost_share") + 0.005:
        why.append("lost")
    # The mean time back is of the draws that came back: comparable only with as many of them.
    if int(other["never_back"]) > int(base["never_back"]):
        why.append("never back")
    elif int(other["never_back"]) == int(base["never_back"]) and f(base, "back90_ms") >= 0 and \
            f(other, "back90_ms") > f(base, "back90_ms") + 3000:
        why.append("back")
    if base_late[0] and other_late[0] and other_late[1] / other_late[0] > base_late[1] / base_late[0] + 0.02:
        why.append("late")
    return why


def cell(row, counted):
    back = float(row["back90_ms"])
    never = int(row["never_back"])
    text = "%6.1f %6.1f %5.1f%% %5.2f%%" % (float(row["mean_kbps"]), float(row["worst_mean_kbps"]),
                                            100 * float(row["half_share"]), 100 * float(row["lost_share"]))
    if back >= 0 or never:
        text += " %5.1fs" % (back / 1000) if back >= 0 else "     -"
        text += "/%2d/%3d" % (never, counted[1])
    else:
        text += "     -       "
    return text


def main(paths):
    if len(paths) < 2:
        print(__doc__)
        return 2
    files = [read(p) for p in paths]
    versions = {path: next(iter(c.values())).get("version") or "1" for path, (_, c, _) in zip(paths, files) if c}
    if len(set(versions.values())) > 1:
        print("NOT COMPARABLE: the files come from different sweep versions (other draws or model):")
        for path, version in versions.items():
            print("  %s: version %s" % (path, version))
        return 1
    base_label, base, base_draws = files[0]
    print("per class: mean, worst draw's mean (kbit/s), half size, lost, back at 90%% mean / draws never back"
          " / draws late (back after %d s or never)" % (LATE_MS // 1000))
    print("%-30s" % "class" + "".join(" | %-41s" % label[:41] for label, _, _ in files))
    for name, row in base.items():
        base_late = late(base_draws, name)
        line = "%-30s | %s" % (name, cell(row, base_late).ljust(41))
        for label, classes, draws in files[1:]:
            other = classes.get(name)
            if other is None:
                line += " | %-41s" % "(not run)"
                continue
            other_late = late(draws, name)
            why = worse(row, other, base_late, other_late)
            line += " | %s%s" % (cell(other, other_late), ("  WORSE: " + ",".join(why)) if why else "")
        print(line)
    for label, classes, draws in files[1:]:
        fell = [(key, float(base_draws[key]["mean_kbps"]), float(d["mean_kbps"]))
                for key, d in sorted(draws.items())
                if key in base_draws and float(d["mean_kbps"]) < 0.8 * float(base_draws[key]["mean_kbps"])]
        if fell:
            print("\n%s: draws under 80%% of %s's mean on the same draw:" % (label, base_label))
            for (name, i), b, o in fell:
                print("  %-30s #%-2d %6.1f -> %6.1f  %s" % (name, i, b, o, draws[(name, i)]["parameters"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
