#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package: builds it with CPack from BUILD_DIR, checks its control data and contents, installs it into an
# empty root with dpkg, validates the launcher, the AppStream file and the manual page as installed, runs lintian
# (its findings are printed; an error or a warning fails), starts the installed program once offscreen as an
# ordinary user and removes the package again.
#
# Usage: tests/package/run-package-tests.sh BUILD_DIR
# Leaves the package in BUILD_DIR and ends with "package: N passed, N failed". Runs as root (the test user).
set -u
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../lib/common.sh
. "$here/../lib/common.sh"
need_build "" CPackConfig.cmake "$@"

TMP=$(mktemp -d /tmp/velmora-package.XXXXXX)
chmod 755 "$TMP"
TEST_USER=
APP_PID=
cleanup() {
    stop_process "$APP_PID" KILL
    test_users_remove
    rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

passed=0
failed=0

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
DEB=$build/velmora_${version}_amd64.deb
ROOT=$TMP/root

build_package() {
    rm -f "$DEB"
    (cd "$build" && cpack -G DEB -B "$TMP/cpack" >"$TMP/cpack.log" 2>&1) || {
        tail -n 20 "$TMP/cpack.log"
        return 1
    }
    mv "$TMP/cpack/velmora_${version}_amd64.deb" "$DEB" 2>/dev/null || {
        echo "no velmora_${version}_amd64.deb; CPack made: $(ls "$TMP/cpack")"
        return 1
    }
}

expect_control() {
    local depends
    [ "$(dpkg-deb -f "$DEB" Package)" = velmora ] && [ "$(dpkg-deb -f "$DEB" Version)" = "$version" ] &&
        [ "$(dpkg-deb -f "$DEB" Architecture)" = amd64 ] || {
        dpkg-deb -I "$DEB"
        return 1
    }
    # Worked out from the executable, not written by hand.
    depends=$(dpkg-deb -f "$DEB" Depends)
    for lib in libqt6widgets6 libqt6gui6 libqt6core6 libqt6network6 libqt6dbus6 zlib1g libc6 qt6-qpa-plugins \
        libqt6keychain1; do
        grep -qE "(^|, )$lib( |,|$)" <<<"$depends" || {
            echo "Depends lacks $lib: $depends"
            return 1
        }
    done
}

expect_contents() {
    local list path
    list=$(dpkg-deb -c "$DEB" | awk '{ print $6 }')
    for path in ./usr/bin/velmora ./usr/share/applications/velmora.desktop \
        ./usr/share/icons/hicolor/scalable/apps/velmora.svg ./usr/share/icons/hicolor/48x48/apps/velmora.png \
        ./usr/share/man/man1/velmora.1.gz ./usr/share/metainfo/org.velmora.velmora.metainfo.xml \
        ./usr/share/doc/velmora/copyright ./usr/share/doc/velmora/changelog.gz; do
        grep -qx "$path" <<<"$list" || {
            echo "the package lacks $path; it holds:"
            echo "$list"
            return 1
        }
    done
    # The modules loaded on first use, in a folder of their own under the library folder, where the program looks
    # beside bin/.
    for module in velmora-keyring velmora-history-window; do
        grep -qE "^\./usr/lib/(x86_64-linux-gnu/)?velmora/modules/$module\.so$" <<<"$list" || {
            echo "the package lacks the module $module; it holds:"
            echo "$list"
            return 1
        }
    done
    # Nothing of the build or the tests comes along.
    if grep -vE '^\./usr/(bin/velmora|lib/(x86_64-linux-gnu/)?velmora/(modules/(velmora-keyring|velmora-history-window)?(\.so)?)?|lib/x86_64-linux-gnu/|share/(applications|icons|man|metainfo|doc)(/.*)?|bin/|lib/|share/|)$' <<<"$list" |
        grep .; then
        echo "unexpected files in the package"
        return 1
    fi
}

# Who made the package, where it lives and under which licence, with no placeholder left: the home page is the one
# the README names, the AppStream id and the maintainer's address are of its domain, and the licence is the same
# GPL-3.0-or-later in the copyright file, the AppStream file, the README and the checkout's LICENSE.
expect_identity() {
    local contents=$TMP/contents checkout homepage host reverse meta
    checkout=$(cd "$here/../.." && pwd)
    rm -rf "$contents" && dpkg-deb -x "$DEB" "$contents" || return 1
    meta=$(cat "$contents"/usr/share/metainfo/*.metainfo.xml)
    homepage=$(dpkg-deb -f "$DEB" Homepage)
    host=${homepage#https://}
    host=${host%%/*}
    reverse=$(tr . '\n' <<<"$host" | tac | paste -sd .)
    local problems=()
    [[ $homepage == https://?* ]] || problems+=("Homepage is not an https address: $homepage")
    grep -qF "<$homepage/>" "$checkout/README.md" || problems+=("the README does not name the home page $homepage")
    grep -qF "<url type=\"homepage\">$homepage</url>" <<<"$meta" || problems+=("the AppStream home page differs")
    grep -qE "<id>${reverse//./\\.}\.[a-z]+</id>" <<<"$meta" || problems+=("the AppStream id is not of $reverse")
    [[ $(dpkg-deb -f "$DEB" Maintainer) == *" <"*"@$host>" ]] ||
        problems+=("the maintainer's address is not of $host: $(dpkg-deb -f "$DEB" Maintainer)")
    grep -qx 'License: GPL-3+' "$contents/usr/share/doc/velmora/copyright" ||
        problems+=("the copyright file names no GPL-3+ licence")
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
        "$contents/usr/share/doc/velmora/copyright" || problems+=("the copyright file is not machine-readable")
    grep -qF '<project_license>GPL-3.0-or-later</project_license>' <<<"$meta" ||
        problems+=("the AppStream file names another licence")
    grep -qF 'GPL-3.0-or-later' "$checkout/README.md" || problems+=("the README names no licence")
    head -n 3 "$checkout/LICENSE" | tr -s ' ' | grep -qx ' Version 3, 29 June 2007' ||
        problems+=("LICENSE is not the GPL version 3")
    if grep -rlE 'example\.(org|com|net)|No licence' "$contents/usr/share/doc" "$contents/usr/share/metainfo" ||
        dpkg-deb -f "$DEB" Maintainer Homepage | grep -E 'example\.(org|com|net)'; then
        problems+=("a placeholder is left")
    fi
    [ ${#problems[@]} -eq 0 ] || {
        printf '%s\n' "${problems[@]}"
        return 1
    }
}

install_into_root() {
    mkdir -p "$ROOT/var/lib/dpkg/info" "$ROOT/var/lib/dpkg/updates" "$ROOT/var/log"
    touch "$ROOT/var/lib/dpkg/status" "$ROOT/var/lib/dpkg/available"
    # The empty root holds none of the libraries; this machine's own satisfy the program when it is started.
    dpkg --root="$ROOT" --log="$TMP/dpkg.log" --force-depends -i "$DEB" >"$TMP/dpkg-install.log" 2>&1 || {
        cat "$TMP/dpkg-install.log"
        return 1
    }
    dpkg --root="$ROOT" -s velmora | grep -qx 'Status: install ok installed' || {
        dpkg --root="$ROOT" -s velmora
        return 1
    }
    [ -x "$ROOT/usr/bin/velmora" ] && dpkg --root="$ROOT" -L velmora | grep -qx /usr/share/man/man1/velmora.1.gz
}

expect_installed_files_valid() {
    desktop-file-validate "$ROOT/usr/share/applications/velmora.desktop" || return 1
    appstreamcli validate --no-net "$ROOT/usr/share/metainfo/org.velmora.velmora.metainfo.xml" || return 1
    # The metainfo names the launcher that is installed, and references screenshots.
    grep -q '<launchable type="desktop-id">velmora.desktop</launchable>' \
        "$ROOT/usr/share/metainfo/org.velmora.velmora.metainfo.xml" &&
        [ "$(grep -c '<screenshot' "$ROOT/usr/share/metainfo/org.velmora.velmora.metainfo.xml")" -ge 3 ] || return 1
    local warnings
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$ROOT/usr/share/man/man1/velmora.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || {
        echo "the manual page: $warnings"
        return 1
    }
}

run_lintian() {
    lintian --display-info "$DEB" >"$TMP/lintian.log" 2>&1
    ! grep -qE '^[EW]: ' "$TMP/lintian.log" || {
        grep -E '^[EW]: ' "$TMP/lintian.log"
        return 1
    }
}

# The installed program as an ordinary user, offscreen: it cannot write next to /usr/bin/velmora, so its files go
# into ~/.config/velmora.
start_installed() {
    TEST_USER=velpk$$
    test_user_add "$TEST_USER" --no-create-home --home-dir "$TMP/home" --shell /usr/sbin/nologin --user-group ||
        return 1
    mkdir -p "$TMP/home"
    chown "$TEST_USER:$TEST_USER" "$TMP/home"
    setpriv --reuid="$(id -u "$TEST_USER")" --regid="$(id -g "$TEST_USER")" --clear-groups \
        env -i PATH=/usr/bin:/bin HOME="$TMP/home" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen \
        XDG_RUNTIME_DIR="$TMP/home" "$ROOT/usr/bin/velmora" >"$TMP/app.out" 2>&1 &
    APP_PID=$!
    sleep 2
    kill -0 "$APP_PID" 2>/dev/null || {
        echo "the program ended at once:"
        cat "$TMP/app.out"
        return 1
    }
    kill -TERM "$APP_PID"
    local end=$((SECONDS + 10))
    while kill -0 "$APP_PID" 2>/dev/null && [ $SECONDS -lt $end ]; do
        sleep 0.05
    done
    wait "$APP_PID"
    local code=$?
    APP_PID=
    [ "$code" -eq 0 ] || {
        echo "exit code $code:"
        cat "$TMP/app.out"
        return 1
    }
    [ -s "$TMP/home/.config/velmora/sitelist.dat" ] && [ -s "$TMP/home/.config/velmora/settings.ini" ] || {
        echo "no files in ~/.config/velmora: $(find "$TMP/home" -type f)"
        return 1
    }
    [ "$(find "$ROOT/usr/bin" -type f | wc -l)" -eq 1 ] || {
        echo "files written next to the executable: $(ls "$ROOT/usr/bin")"
        return 1
    }
}

remove_from_root() {
    dpkg --root="$ROOT" --log="$TMP/dpkg.log" -r velmora >"$TMP/dpkg-remove.log" 2>&1 || {
        cat "$TMP/dpkg-remove.log"
        return 1
    }
    local left
    left=$(find "$ROOT/usr" -type f 2>/dev/null)
    [ -z "$left" ] || {
        echo "left behind: $left"
        return 1
    }
}

if check "cpack -G DEB builds velmora_${version}_amd64.deb" build_package; then
    check "the control data: name, version, architecture and the libraries worked out from the executable" \
        expect_control
    check "the contents: executable, launcher, icons, manual page, AppStream file, copyright, changelog" \
        expect_contents
    check "the home page, maintainer, AppStream id and licence, with no placeholder" expect_identity
    check "lintian finds no error and no warning" run_lintian
    check "lintian finds no hardening tag at any level" bash -c "[ -s '$TMP/lintian.log' ] && ! grep -E '^[EWIPX]: .*hardening' '$TMP/lintian.log'"
    echo "    lintian's findings:"
    grep -E '^[EWIPX]: ' "$TMP/lintian.log" | sort -u | sed 's/^/      /'
    if check "dpkg installs the package into an empty root" install_into_root; then
        check "the installed launcher, AppStream file and manual page are valid" expect_installed_files_valid
        check "the installed program starts offscreen and keeps its files in ~/.config/velmora" start_installed
        check "dpkg removes the package and leaves no file behind" remove_from_root
    fi
fi

echo
finish_checks package
