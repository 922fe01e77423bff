#!/usr/bin/env bash
# The Debian package: builds it with CPack from BUILD_DIR, checks its control data and contents, installs it into an
# empty root with dpkg, validates the launcher, the AppStream file and the manual page as installed, runs lintian
# (its findings are printed; an error or a warning fails), starts the installed program once offscreen as an
# ordinary user and removes the package again.
#
# Usage: tests/package/run-package-tests.sh BUILD_DIR
# Leaves the package in BUILD_DIR and ends with "package: N passed, N failed". Runs as root (the test user).
set -u
if [ $# -ne 1 ] || [ ! -f "$1/CPackConfig.cmake" ]; then
    echo "usage: $0 BUILD_DIR (configured, with app/velmora built)" >&2
    exit 2
fi
build=$(cd "$1" && pwd)

TMP=$(mktemp -d /tmp/velmora-package.XXXXXX)
chmod 755 "$TMP"
TEST_USER=
APP_PID=
cleanup() {
    if [ -n "$APP_PID" ]; then
        kill -KILL "$APP_PID" 2>/dev/null
        wait "$APP_PID" 2>/dev/null
    fi
    [ -n "$TEST_USER" ] && userdel "$TEST_USER" 2>/dev/null
    rm -rf "$TMP"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

passed=0
failed=0
check() {
    local name=$1
    shift
    if "$@" >"$TMP/why" 2>&1; then
        passed=$((passed + 1))
        echo "PASS: $name"
    else
        failed=$((failed + 1))
        echo "FAIL: $name"
        sed 's/^/    /' "$TMP/why"
    fi
}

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
    useradd --no-create-home --home-dir "$TMP/home" --shell /usr/sbin/nologin --user-group "$TEST_USER" || return 1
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
    check "lintian finds no error and no warning" run_lintian
    echo "    lintian's findings:"
    grep -E '^[EWIPX]: ' "$TMP/lintian.log" | sort -u | sed 's/^/      /'
    if check "dpkg installs the package into an empty root" install_into_root; then
        check "the installed launcher, AppStream file and manual page are valid" expect_installed_files_valid
        check "the installed program starts offscreen and keeps its files in ~/.config/velmora" start_installed
        check "dpkg removes the package and leaves no file behind" remove_from_root
    fi
fi

echo
echo "package: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
