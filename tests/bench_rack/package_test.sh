#!/bin/bash
# The Debian package as built from this build tree: its file list holds the
# documentation, the man page, the service template and its user; the man page
# renders without a warning; the service template passes systemd-analyze verify.
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1
for c in cpack dpkg-deb man systemd-analyze; do
    command -v "$c" >/dev/null || { echo "skipped: $c missing"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$work" && cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' >"$work/files"
prefix=$(grep -o 'share/ztx880q/main.uir' "$work/files" >/dev/null &&
         sed -n 's|^\./\(.*\)/share/ztx880q/main.uir$|\1|p' "$work/files")
[ -n "$prefix" ] || fail "no main.uir in the package"
for f in share/doc/ztx880q/README.md share/doc/ztx880q/remote.md share/doc/ztx880q/bench-check.md \
         share/doc/ztx880q/examples/sweep.py share/doc/ztx880q/instance.conf.example \
         share/man/man1/ztx880q.1.gz lib/systemd/system/ztx880q@.service \
         lib/sysusers.d/ztx880q.conf bin/ztx880q; do
    grep -qx "./$prefix/$f" "$work/files" || { cat "$work/files"; fail "the package lacks $prefix/$f"; }
done
echo "package: every file there ($(wc -l <"$work/files") entries)"

root=$work/root
dpkg-deb -x "$deb" "$root"

# The man page renders, every option in it, without a groff warning.
MANWIDTH=80 MANPAGER=cat man --warnings -l "$root/$prefix/share/man/man1/ztx880q.1.gz" \
    >"$work/man.txt" 2>"$work/man.err" || fail "man -l"
[ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "the man page warns"; }
for option in --help --version --probe --list --serial --remote --remote-bind --headless \
              --settings --no-announce --web --no-web 'EXIT STATUS' FILES ztx880q@.service; do
    grep -q -- "$option" "$work/man.txt" || fail "the man page lacks $option"
done
echo "man page: renders"

# The template, as an instance, with the package's executable where the unit names it.
unit=$root/$prefix/lib/systemd/system/ztx880q@.service
exec=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
mkdir -p "$work/verify"
sed "s|^ExecStart=$exec|ExecStart=$root/$prefix/bin/ztx880q|" "$unit" \
    >"$work/verify/ztx880q@ZTX880Q-0001.service"
SYSTEMD_LOG_LEVEL=notice systemd-analyze verify --man=no "$work/verify/ztx880q@ZTX880Q-0001.service" \
    >"$work/verify.log" 2>&1 || { cat "$work/verify.log"; fail "systemd-analyze verify"; }
if grep -v -e '^$' "$work/verify.log" | grep -q .; then cat "$work/verify.log"; fail "systemd-analyze verify warns"; fi
echo "service template: verified"
