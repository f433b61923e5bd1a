#!/usr/bin/env bash
# Makes the armel sysroot the ARM builds compile against and qemu-arm runs from: Debian's armel
# builds of the C library and of SDL 1.2, SDL_mixer 1.2, libpng, zlib, LZO 2 and GoogleTest, with
# every library they load, unpacked with dpkg-deb -x into DIR/root. Nothing is installed on the host.
#   scripts/arm-sysroot.sh DIR
#
# apt runs with a configuration of its own (DIR/apt/apt.conf): this machine's apt sources, but its
# own package lists, cache and an empty package status, and armel as its only architecture. Adding
# armel to the host's dpkg instead fails wherever the host's and armel's versions of a shared
# package differ. A finished sysroot is kept: a rerun with the same package list does nothing.
set -euo pipefail
dir=${1:?usage: arm-sysroot.sh DIR}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
root="$dir/root"

# The libraries the builds link and the programs load, resolved with everything they depend on.
runtime=(
  libc6 libgcc-s1 libstdc++6
  libsdl1.2debian libsdl-mixer1.2 libpng16-16 zlib1g liblzo2-2
)
# Headers, link-time files and static libraries, taken alone: their own dependencies would bring
# the X11, ALSA, PulseAudio and GL development stacks, which nothing here compiles against.
develop=(
  libc6-dev linux-libc-dev libcrypt-dev
  libsdl1.2-dev libsdl-mixer1.2-dev libpng-dev zlib1g-dev liblzo2-dev libgtest-dev
)
want="${runtime[*]} | ${develop[*]}"
if [ -f "$dir/complete" ] && [ "$(cat "$dir/complete")" = "$want" ]; then exit 0; fi
rm -rf "$root" "$dir/complete"

apt="$dir/apt"
mkdir -p "$apt/lists/partial" "$apt/archives/partial" "$apt/develop"
touch "$apt/status"
cat > "$apt/apt.conf" <<EOF
APT::Architecture "armel";
APT::Architectures { "armel"; };
APT::Install-Recommends "false";
APT::Sandbox::User "root";
Dir::State "$apt";
Dir::State::lists "$apt/lists";
Dir::State::status "$apt/status";
Dir::Cache "$apt";
Dir::Cache::archives "$apt/archives";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
Acquire::Languages "none";
Acquire::IndexTargets::deb::DEP-11::DefaultEnabled "false";
Acquire::IndexTargets::deb::DEP-11-icons::DefaultEnabled "false";
Acquire::IndexTargets::deb::DEP-11-icons-small::DefaultEnabled "false";
Acquire::IndexTargets::deb::Contents-deb::DefaultEnabled "false";
#clear APT::Update::Post-Invoke;
#clear APT::Update::Post-Invoke-Success;
EOF
export APT_CONFIG="$apt/apt.conf"
export DEBIAN_FRONTEND=noninteractive

echo "armel sysroot: package lists"
apt-get update -q >/dev/null
echo "armel sysroot: downloading ${runtime[*]} and what they load"
apt-get install -q -y --download-only "${runtime[@]}" >/dev/null
echo "armel sysroot: downloading ${develop[*]}"
(cd "$apt/develop" && apt-get download -q "${develop[@]}" >/dev/null)

mkdir -p "$root"
for deb in "$apt"/archives/*.deb "$apt"/develop/*.deb; do
  dpkg-deb -x "$deb" "$root"
done

# Links that name an absolute path point into the host; make them relative, inside the sysroot.
find "$root" -type l -lname '/*' | while read -r link; do
  target=$(readlink "$link")
  ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root$target")" "$link"
done

echo "$want" > "$dir/complete"
echo "armel sysroot: ready in $root ($(find "$apt" -name '*.deb' | wc -l) packages)"
