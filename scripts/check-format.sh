#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks that every C++ source follows .clang-format and names its licence on its first line, and that only the
# three windows (and the tests) reach the windows' globals and controls: Form1/Form2/Form3, the xpCheckBox… boxes,
# the Edit… fields and the main window's design names.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
root=$(pwd)

# Root checking a clone that another user owns: git refuses the folder as of "dubious ownership" unless told it
# is safe; without git at all, the files are listed from the folder itself.
if git -c safe.directory="$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git -c safe.directory="$root" ls-files '*.cpp' '*.h')
else
    mapfile -t files < <(find . -path ./.git -prune -o -path './build*' -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) \
        -print | sed 's|^\./||' | sort)
fi
if [ ${#files[@]} -eq 0 ]; then
    echo "format: no source file found under $root"
    echo "format: 0 passed, 1 failed"
    exit 1
fi

bad=0
for f in "${files[@]}"; do
    if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
        echo "not formatted: $f"
        bad=$((bad + 1))
    fi
done

# The windows' own files and the tests may name the controls; nothing else does.
layers=0
for f in "${files[@]}"; do
    case $f in
    app/Unit1.* | sitelist/Unit2.* | settings/Unit3.* | tests/*) continue ;;
    esac
    if hits=$(grep -nE '\b(Form[123]|xpCheckBox[0-9A-Za-z_]*|Edit[0-9]+[A-Za-z_0-9]*)\b' "$f"); then
        echo "reads a window's control outside the windows: $f"
        sed 's/^/    /' <<<"$hits"
        layers=$((layers + 1))
    fi
done

# The main window's controls go by names that say what they are outside its own files (siteView(), menus(),
# commandAction()...): its design names stay in the window, the tests and the benchmarks that drive it.
design='MainMenu1|File1|AddSitetoWatch1|RemoveSitetoWatch1|N[123]|Quit[12]|ListView1|Bevel1|StatusBar1|Timer1|Options1'
design+='|StartTimer1|StopTimer1|Settings1|AlarmRules1|MailServer1|CheckSitesNow1|UseRecommendedSettings1|Maintenance1'
design+='|CoolTrayIcon1|PopupMenu1|CheckSites1|ShowMainWindow1|Ping1'
for f in "${files[@]}"; do
    case $f in
    app/Unit1.* | sitelist/Unit2.* | settings/Unit3.* | tests/* | bench/*) continue ;;
    esac
    if hits=$(grep -nE "\\b($design)[A-Za-z]*\\b" "$f" | grep -vE '^[0-9]+:[[:space:]]*//'); then
        echo "names a main window's control by its design name outside the window: $f"
        sed 's/^/    /' <<<"$hits"
        layers=$((layers + 1))
    fi
done

# Every source names its licence on its first line.
unlicensed=0
for f in "${files[@]}"; do
    if ! head -n 1 "$f" | grep -q '^// SPDX-License-Identifier: GPL-3.0-or-later$'; then
        echo "no licence line: $f"
        unlicensed=$((unlicensed + 1))
    fi
done

echo "format: $((${#files[@]} - bad)) passed, $((bad + layers + unlicensed)) failed"
[ "$bad" -eq 0 ] && [ "$layers" -eq 0 ] && [ "$unlicensed" -eq 0 ]
