"""The table of scripts/bench-compare.sh: reads FOLDER/round-K-before.csv and round-K-after.csv
(tavik-bench's CSV lines) for K below ROUNDS and prints, per picture and decoder, the median over
the rounds of each build's median, and of their ratio within a round (after over before) with
its range; then Tavik's best form of the default path in each round over each peer and over the
fastest peer of the same round.
    compare_rounds.py FOLDER ROUNDS
"""
import csv
import statistics
import sys
from collections import defaultdict

PEERS = ("libpng", "spng", "stb_image")
# The forms of the default path: the routine families (UseMmx 0 to 3) with the default inflate path
# and threads, or --decisions' default.
DEFAULT_PATH_FORMS = ("tavik-mmx0", "tavik-mmx1", "tavik-mmx2", "tavik-mmx3", "tavik-default")


def read_rounds(folder, rounds):
    """times[(picture, decoder)][build] = the rounds' medians, in round order (None: failed)."""
    times = defaultdict(lambda: defaultdict(list))
    order = []
    for round_number in range(rounds):
        for build in ("before", "after"):
            with open(f"{folder}/round-{round_number}-{build}.csv", newline="") as file:
                for row in csv.DictReader(file):
                    key = (row["picture"], row["decoder"])
                    if key not in order:
                        order.append(key)
                    median = row["median_ms"]
                    times[key][build].append(None if median == "failed" else float(median))
    return times, order


def ratio_summary(numerators, denominators):
    ratios = [n / d for n, d in zip(numerators, denominators) if n is not None and d]
    if not ratios:
        return "-"
    return f"{statistics.median(ratios):6.3f} [{min(ratios):.2f}-{max(ratios):.2f}]"


def median_of(values):
    kept = [v for v in values if v is not None]
    return f"{statistics.median(kept):9.3f}" if kept else "   failed"


def main():
    folder, rounds = sys.argv[1], int(sys.argv[2])
    times, order = read_rounds(folder, rounds)
    print(f"{'picture':26} {'decoder':24} {'before ms':>9} {'after ms':>9}  after / before")
    for picture, decoder in order:
        runs = times[(picture, decoder)]
        print(f"{picture:26} {decoder:24} {median_of(runs['before'])} {median_of(runs['after'])}  "
              f"{ratio_summary(runs['after'], runs['before'])}")
    print()
    print(f"{'picture':26} {'Tavik best of':16} {'build':6}  " +
          "  ".join(f"{'/ ' + p:20}" for p in PEERS + ("fastest peer",)))
    pictures = []
    for picture, _ in order:
        if picture not in pictures:
            pictures.append(picture)
    for picture in pictures:
        forms = [f for f in DEFAULT_PATH_FORMS if (picture, f) in times]
        if not forms:
            continue
        label = "UseMmx " + ",".join(f[-1] for f in forms if f != "tavik-default") if forms != ["tavik-default"] else "tavik-default"
        for build in ("before", "after"):
            by_form = [times[(picture, f)][build] for f in forms]
            mine = [min((t[k] for t in by_form if t[k] is not None), default=None) for k in range(len(by_form[0]))]
            cells = []
            peers_run = [times[(picture, peer)][build] for peer in PEERS if (picture, peer) in times]
            for peer in PEERS:
                cells.append(f"{ratio_summary(mine, times[(picture, peer)][build]):20}"
                             if (picture, peer) in times else f"{'-':20}")
            # The fastest peer of each round.
            fastest = [min((t[k] for t in peers_run if t[k] is not None), default=None)
                       for k in range(len(mine))] if peers_run else []
            cells.append(f"{ratio_summary(mine, fastest):20}" if fastest else f"{'-':20}")
            print(f"{picture:26} {label:16} {build:6}  " + "  ".join(cells))


if __name__ == "__main__":
    main()
