#!/usr/bin/env bash
# Boots a small VM and runs vm_probe in it as an ordinary user at the seat,
# with udevd running and the project's udev rule installed, then once more
# without the rule, and checks the installed command line against virtual
# controllers over uhid and as USB HID gadgets. The guest is Debian's
# generic kernel (hid, hid-generic, uhid, usbcore, usbhid, dummy_hcd,
# libcomposite and usb_f_hid are modules there; the cloud kernel has no USB
# at all) with an initramfs of busybox, Debian's udevd, the project as its
# Debian package installs it, and the host's libraries that these need.
# Results come back over the serial console.
#
# QXT_VM_SCENARIOS names the scenarios to run (all by default; see
# all_scenarios in the guest's init); QXT_VM_SLOW_BESIDE_CHECK=0 prints the
# slow-beside-normal figure without failing on it.
#
# Exit status: 0 pass, 1 fail, 77 the VM tools are missing.
set -euo pipefail

build_dir= probe= qt_platform_plugin= work_dir=
while [ $# -gt 0 ]; do
    case "$1" in
    --build-dir) build_dir=$2 ;;
    --probe) probe=$2 ;;
    --qt-platform-plugin) qt_platform_plugin=$2 ;;
    --work-dir) work_dir=$2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
    esac
    shift 2
done
for value in "$build_dir" "$probe" "$qt_platform_plugin" "$work_dir"; do
    [ -n "$value" ] || { echo "usage: $0 --build-dir D --probe P --qt-platform-plugin F --work-dir W" >&2; exit 2; }
done

# Generous: software emulation, and Qt programs start slowly under it.
vm_limit_seconds=${QXT_VM_TIME_LIMIT:-900}
scenarios=${QXT_VM_SCENARIOS:-all}
# A controller whose writes block (a gadget that takes its data reports
# slowly) must not slow down the one beside it: each has its own writer.
slow_beside_check=${QXT_VM_SLOW_BESIDE_CHECK:-1}
guest_user_id=1000
result_marker=QXT-VM-RESULT

missing=()
for tool in qemu-system-x86_64 busybox cpio dpkg-deb apt-get cpack dpkg-shlibdeps file; do
    command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ "${#missing[@]}" -gt 0 ]; then
    echo "SKIP: missing ${missing[*]}; scripts/test installs them (VM_PACKAGES in scripts/lib/packages.sh)"
    exit 77
fi
# A dynamically linked busybox would need its libraries in the guest; the
# busybox-static package gives one that runs there as it is.
if ldd "$(command -v busybox)" >/dev/null 2>&1; then
    echo "SKIP: busybox is not the static one; install busybox-static"
    exit 77
fi

mkdir -p "$work_dir/debs"
work_dir=$(cd "$work_dir" && pwd)

# Debian packages ------------------------------------------------------------
# Downloaded once into the build folder and unpacked, never installed: the
# kernel, udevd, and systemd for the seat rule that turns the uaccess tag
# into an ACL.

# The generic flavour: the cloud one is built without USB support.
resolve_kernel_package() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        awk '/Depends: linux-image-[0-9]/ { print $2; exit }'
}

have_deb() {
    compgen -G "$work_dir/debs/${1}_*.deb" >/dev/null
}

fetch_packages() {
    kernel_package=$(resolve_kernel_package)
    [ -n "$kernel_package" ] || return 1
    local package
    for package in "$kernel_package" udev systemd; do
        have_deb "$package" && continue
        echo "downloading $package"
        (cd "$work_dir/debs" && apt-get download -q "$package" 2>&1 |
            grep -v '^W: Download is performed unsandboxed' || true)
        have_deb "$package" || return 1
    done
}

if ! fetch_packages; then
    # Lists that are missing, or older than the mirror, name files it no
    # longer has.
    if [ "$(id -u)" -ne 0 ]; then
        echo "FAIL: cannot download the kernel, udev and systemd packages (as root: apt-get update)"
        exit 1
    fi
    echo "updating the package lists"
    DEBIAN_FRONTEND=noninteractive apt-get update -q
    fetch_packages || { echo "FAIL: cannot download the kernel, udev and systemd packages"; exit 1; }
fi

unpack() {
    local package=$1 target="$work_dir/unpacked/$1"
    local deb
    deb=$(compgen -G "$work_dir/debs/${package}_*.deb" | sort | tail -n 1)
    if [ ! -f "$target/.from" ] || [ "$(cat "$target/.from")" != "$deb" ]; then
        rm -rf "$target"
        mkdir -p "$target"
        dpkg-deb -x "$deb" "$target"
        echo "$deb" >"$target/.from"
    fi
    echo "$target"
}
kernel_tree=$(unpack "$kernel_package")
udev_tree=$(unpack udev)
systemd_tree=$(unpack systemd)

kernel_image=$(compgen -G "$kernel_tree/boot/vmlinuz-*" | head -n 1)
module_root=$(compgen -G "$kernel_tree/lib/modules/*" | head -n 1)
[ -n "$kernel_image" ] && [ -n "$module_root" ] || { echo "FAIL: no kernel in $kernel_package"; exit 1; }

# The guest's root --------------------------------------------------------------
# Host paths are kept, so Qt finds its plugins and the programs their
# libraries exactly where they were built to look.

root="$work_dir/root"
rm -rf "$root" "$work_dir/install.log" "$work_dir/serial.log"
mkdir -p "$root"/{usr/bin,usr/lib/modules/qxt,usr/lib64,etc,proc,sys,dev,run,tmp,home/user,opt/qxt-vm}
ln -s usr/bin "$root/bin"
ln -s usr/bin "$root/sbin"
ln -s bin "$root/usr/sbin"
# Merged /usr: ld.so and the libraries are found under both spellings.
ln -s usr/lib "$root/lib"
ln -s usr/lib64 "$root/lib64"

copy_file() {
    local source=$1 target="$root$1"
    [ -e "$target" ] && return 0
    mkdir -p "$(dirname "$target")"
    cp -L "$source" "$target"
}

# A program or library and every library ldd finds for it.
copy_with_libraries() {
    local file=$1 target=${2:-$root$1}
    mkdir -p "$(dirname "$target")"
    [ "$file" -ef "$target" ] || cp -L "$file" "$target"
    local library
    while read -r library; do
        copy_file "$library"
    done < <(ldd "$file" | awk '/=> \// { print $3 } /^[ \t]*\/[^ ]+ \(/ { print $1 }')
}

cp "$(command -v busybox)" "$root/usr/bin/busybox"
for applet in $(busybox --list); do
    [ -e "$root/usr/bin/$applet" ] || ln -s busybox "$root/usr/bin/$applet"
done

copy_with_libraries "$udev_tree/bin/udevadm" "$root/usr/bin/udevadm"
mkdir -p "$root/usr/lib/systemd" "$root/usr/lib/udev/rules.d"
ln -s ../../bin/udevadm "$root/usr/lib/systemd/systemd-udevd"
cp "$systemd_tree/lib/udev/rules.d/73-seat-late.rules" "$root/usr/lib/udev/rules.d/"

# hid-generic gives the uhid device and the gadgets their hidraw nodes;
# dummy_hcd is the USB host and device controller pair that the gadgets
# plug into, usbhid the host's driver for them. There is no modules.dep, so
# they go in dependency order.
modules="hid hid-generic uhid usb-common usbcore usbhid udc-core dummy_hcd configfs libcomposite
    usb_f_hid"
for module in $modules; do
    found=$(find "$module_root" -name "$module.ko*" | head -n 1)
    [ -n "$found" ] || { echo "FAIL: no module $module in $kernel_package"; exit 1; }
    case "$found" in
    *.ko.xz) xz -dc "$found" >"$root/lib/modules/qxt/$module.ko" ;;
    *.ko.zst) zstd -qdc "$found" >"$root/lib/modules/qxt/$module.ko" ;;
    *) cp "$found" "$root/lib/modules/qxt/$module.ko" ;;
    esac
done

# The project as its Debian package installs it: the package is made from
# this build as scripts/package makes it (CPack), and since the guest has no
# dpkg, its files are unpacked into the root here and its maintainer scripts
# kept for init, which runs the postinst as dpkg would once udevd is up.
package_dir="$work_dir/package"
rm -rf "$package_dir"
(cd "$build_dir" && cpack -G DEB -B "$package_dir") >>"$work_dir/install.log" 2>&1 ||
    { cat "$work_dir/install.log"; echo "FAIL: cpack could not make the package"; exit 1; }
deb=$(compgen -G "$package_dir/qxt-bt-isp_*.deb" | head -n 1)
[ -n "$deb" ] || { cat "$work_dir/install.log"; echo "FAIL: cpack made no qxt-bt-isp_*.deb"; exit 1; }
dpkg-deb -x "$deb" "$root"
mkdir -p "$root/var/lib/dpkg/info"
dpkg-deb -e "$deb" "$root/var/lib/dpkg/info/qxt-bt-isp"
mapfile -t rules < <(cd "$root" && find . -name '*qxt-bt-isp.rules' | sed 's|^\.||')
if [ "${#rules[@]}" -ne 1 ]; then
    echo "FAIL: the package put ${#rules[@]} udev rules into the root: ${rules[*]}"
    exit 1
fi
rule=${rules[0]}
case "$(dirname "$rule")" in
/etc/udev/rules.d | /usr/lib/udev/rules.d | /usr/local/lib/udev/rules.d) ;;
*) echo "FAIL: the package put the udev rule where udev does not look: $rule"; exit 1 ;;
esac
controller_program=/usr/bin/qxt-bt-isp-virtual-controller
for program in "$controller_program" /usr/bin/qxt-bt-isp-cli /usr/bin/qxt-bt-isp; do
    [ -x "$root$program" ] || { echo "FAIL: the package left out $program"; exit 1; }
done
for program in "$root"/usr/bin/qxt-*; do
    [ -L "$program" ] || copy_with_libraries "$program" "$program"
done

copy_with_libraries "$probe" "$root/opt/qxt-vm/vm_probe"
copy_with_libraries "$qt_platform_plugin"
# Debug information is most of the probe's size and of no use in the guest.
if command -v strip >/dev/null; then
    strip --strip-debug "$root/opt/qxt-vm/vm_probe" "$root"/usr/bin/qxt-* 2>/dev/null || true
fi
# One font keeps Qt's font database quiet; the tests need none.
if command -v fc-match >/dev/null; then
    font=$(fc-match -f '%{file}' sans 2>/dev/null || true)
    [ -n "$font" ] && [ -f "$font" ] && copy_file "$font" && cp -r /etc/fonts "$root/etc/" 2>/dev/null || true
fi

cat >"$root/etc/passwd" <<EOF
root:x:0:0:root:/root:/bin/sh
user:x:$guest_user_id:$guest_user_id:user:/home/user:/bin/sh
EOF
cat >"$root/etc/group" <<EOF
root:x:0:
user:x:$guest_user_id:
EOF
chown "$guest_user_id:$guest_user_id" "$root/home/user" 2>/dev/null || chmod 0777 "$root/home/user"

cat >"$root/etc/qxt-vm.conf" <<EOF
modules="$modules"
rule="$rule"
guest_user_id=$guest_user_id
controller_program="$controller_program"
result_marker=$result_marker
scenarios="$scenarios"
slow_beside_check=$slow_beside_check
EOF

# The command line's firmware for two virtual controllers (identity 054C
# 5210, version 2105): 6,144 bytes whose identity block says 2107, and the
# dump each flash must leave, 256 zero bytes and then the file.
cli_firmware="$root/opt/qxt-vm/cli-firmware.bin"
head -c 6144 /dev/urandom >"$cli_firmware"
printf '\005\114\122\020\041\007' | dd of="$cli_firmware" bs=1 seek=5888 conv=notrunc status=none
{ head -c 256 /dev/zero; cat "$cli_firmware"; } >"$root/opt/qxt-vm/cli-expected-dump.bin"
# 16 KiB of the same kind, whose identity block (at 0x1700, data report 184
# of 512) is written long before the write ends.
long_firmware="$root/opt/qxt-vm/long-firmware.bin"
head -c 16384 /dev/urandom >"$long_firmware"
printf '\005\114\122\020\041\007' | dd of="$long_firmware" bs=1 seek=5888 conv=notrunc status=none

cat >"$root/opt/qxt-vm/run-probe" <<'EOF'
#!/bin/sh
# As the user: the environment of a desktop session without a display.
. /etc/qxt-vm.conf
mkdir -p -m 0700 /tmp/runtime-user
cd /home/user
exec env HOME=/home/user XDG_RUNTIME_DIR=/tmp/runtime-user LANG=C.UTF-8 \
    QT_QPA_PLATFORM=offscreen QXT_VIRTUAL_CONTROLLER="$controller_program" \
    /opt/qxt-vm/vm_probe --gtest_filter="$1"
EOF
chmod 0755 "$root/opt/qxt-vm/run-probe"

cat >"$root/init" <<'EOF'
#!/bin/sh
# PID 1 of the test VM. Prints the result marker and powers off.
export PATH=/usr/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mount -t tmpfs -o mode=0755 tmpfs /run
mount -t tmpfs -o mode=1777 tmpfs /tmp
. /etc/qxt-vm.conf

say() { echo "qxt-vm: $*"; }
finish() {
    [ "$1" = PASS ] || { say "last kernel messages:"; dmesg | tail -n 30; }
    echo "$result_marker: $1"
    sync
    poweroff -f
    sleep 60
}

# Three USB host controllers, each with its device controller: three
# sockets a gadget can be plugged into.
dummy_hcd_parameters="num=3"
for module in $modules; do
    parameters=""
    [ "$module" = dummy_hcd ] && parameters=$dummy_hcd_parameters
    # shellcheck disable=SC2086
    insmod "/lib/modules/qxt/$module.ko" $parameters || { say "cannot load $module"; finish FAIL; }
done
mount -t configfs configfs /sys/kernel/config || { say "cannot mount configfs"; finish FAIL; }

# The scenarios below, in order; QXT_VM_SCENARIOS on the host picks some.
all_scenarios="probe tool uhid-flash uhid-station usb-flash usb-station usb-slow-beside usb-replug
    without-rule"
wanted() {
    [ "$scenarios" = all ] && return 0
    case " $scenarios " in
    *" $1 "*) return 0 ;;
    *) return 1 ;;
    esac
}
for scenario in $scenarios; do
    [ "$scenario" = all ] && continue
    case " $(echo $all_scenarios) " in
    *" $scenario "*) ;;
    *) say "no scenario $scenario (there are: $(echo $all_scenarios))"; finish FAIL ;;
    esac
done

# What logind records for a user logged in at seat0. udev's uaccess builtin
# reads it and gives that user an ACL entry on the nodes tagged "uaccess".
mkdir -p /run/systemd/seats
printf 'ACTIVE=c1\nACTIVE_UID=%s\n' "$guest_user_id" >/run/systemd/seats/seat0

/usr/lib/systemd/systemd-udevd --daemon || { say "udevd did not start"; finish FAIL; }
udevadm settle --timeout=120
# As dpkg runs it when the package is installed: udev runs, so it reloads the
# rules and replays the hidraw events.
/var/lib/dpkg/info/qxt-bt-isp/postinst configure || { say "the package's postinst failed"; finish FAIL; }
udevadm settle --timeout=120
# The probe makes and removes its virtual controllers itself. Only uhid is
# opened up; the hidraw nodes get exactly what the rules give.
chmod 0666 /dev/uhid

# A filter that selects nothing would pass silently, so a run counts only
# when GoogleTest reports passed tests and no failed ones.
run_probe() {
    say "probe, gtest filter $1"
    timeout 600 su -s /bin/sh user -c "/opt/qxt-vm/run-probe '$1'" >/tmp/probe.log 2>&1
    status=$?
    cat /tmp/probe.log
    say "probe exit status $status"
    [ "$status" -eq 0 ] && grep -q '^\[  PASSED  \] [1-9]' /tmp/probe.log &&
        ! grep -q '^\[  FAILED  \]' /tmp/probe.log
}

if wanted probe; then run_probe '-WithoutTheRule.*' || finish FAIL; fi

# The installed tool, started as the user at the seat, against a virtual
# controller. The window cannot be looked at here, so the controller's own
# wire log is the witness: the tool opened the node through the package's
# rule, sent the identity read (0x1800, 32 bytes) and got the identity block
# (054C 5210 2105) back, which is what the window shows.
# Ends the given processes: SIGTERM, then up to 20 s for each to go, then
# SIGKILL, saying which one did not end by itself. A plain `wait` would hang
# the whole test on one process that never ends.
end_processes() {
    for pid in "$@"; do
        [ -n "$pid" ] && kill "$pid" 2>/dev/null
    done
    for pid in "$@"; do
        [ -n "$pid" ] || continue
        tries=0
        while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 20 ]; do
            sleep 1
            tries=$((tries + 1))
        done
        if kill -0 "$pid" 2>/dev/null; then
            say "process $pid ($(cat /proc/$pid/comm 2>/dev/null)) did not end on SIGTERM"
            kill -9 "$pid" 2>/dev/null
        fi
    done
}

installed_tool_reads_the_identity() {
    say "installed qxt-bt-isp against a virtual controller"
    "$controller_program" --log --name "QXT_BT_ISP virtual controller" --product 5210 \
        --firmware-version 2105 </dev/null >/tmp/tool-controller.log 2>&1 &
    controller=$!
    tries=0
    until grep -q created /tmp/tool-controller.log; do
        tries=$((tries + 1))
        [ "$tries" -lt 120 ] || { say "the controller was not created"; cat /tmp/tool-controller.log; return 1; }
        sleep 1
    done
    udevadm settle --timeout=120
    say "controller created; starting the installed tool"
    # The shell's PID is the tool's once it has exec'd: su itself may stay
    # its parent, and ending su would leave the tool running.
    rm -f /tmp/tool.pid
    su -s /bin/sh user -c "cd /home/user && echo \$\$ >/tmp/tool.pid && exec env \
        HOME=/home/user XDG_RUNTIME_DIR=/tmp/runtime-user LANG=C.UTF-8 \
        QT_QPA_PLATFORM=offscreen /usr/bin/qxt-bt-isp" >/tmp/tool.log 2>&1 &
    session=$!
    stop() {
        tool=""
        [ -f /tmp/tool.pid ] && tool=$(cat /tmp/tool.pid)
        end_processes "$tool" "$session" "$controller"
    }
    tries=0
    until grep -q '^< .*05 4C 52 10 21 05' /tmp/tool-controller.log; do
        tries=$((tries + 1))
        if [ "$tries" -ge 120 ] || ! kill -0 "$session" 2>/dev/null; then
            say "the installed tool read no identity"
            cat /tmp/tool.log
            tail -n 20 /tmp/tool-controller.log
            stop
            return 1
        fi
        sleep 1
    done
    stop
    grep -q '^> .*33 CC 55 03 18 00 00 20' /tmp/tool-controller.log ||
        { say "no identity read command on the wire"; return 1; }
    say "the installed tool read the identity 054C 5210 2105"
}
if wanted tool; then installed_tool_reads_the_identity || finish FAIL; fi

# Two virtual controllers flashed at once by the command line, as the user.
flash_two_with_the_command_line() {
    say "qxt-bt-isp-cli flash --all on two virtual controllers"
    for n in 1 2; do
        "$controller_program" --name "QXT_BT_ISP virtual controller $n" --product 5210 \
            --firmware-version 2105 </dev/null >/tmp/controller$n.log 2>&1 &
        echo $! >/tmp/controller$n.pid
    done
    for n in 1 2; do
        tries=0
        until grep -q created /tmp/controller$n.log; do
            tries=$((tries + 1))
            [ "$tries" -lt 120 ] || { say "controller $n was not created"; cat /tmp/controller$n.log; return 1; }
            sleep 1
        done
    done
    udevadm settle --timeout=120
    mkdir -p -m 0777 /tmp/dumps /tmp/cli-config
    timeout 300 su -s /bin/sh user -c "cd /home/user && exec env HOME=/home/user \
        XDG_CONFIG_HOME=/tmp/cli-config LANG=C.UTF-8 /usr/bin/qxt-bt-isp-cli flash --all \
        /opt/qxt-vm/cli-firmware.bin --dump-dir /tmp/dumps" >/tmp/cli.log 2>&1
    status=$?
    cat /tmp/cli.log
    end_processes "$(cat /tmp/controller1.pid)" "$(cat /tmp/controller2.pid)"
    say "qxt-bt-isp-cli exit status $status"
    [ "$status" -eq 0 ] || return 1
    [ "$(grep -c ': 写入完成 ' /tmp/cli.log)" -eq 2 ] || { say "not two outcomes 写入完成"; return 1; }
    dumps=$(ls /tmp/dumps/test-hidraw*.bin 2>/dev/null | wc -l)
    [ "$dumps" -eq 2 ] || { say "$dumps dumps instead of two"; ls -la /tmp/dumps; return 1; }
    for dump in /tmp/dumps/test-hidraw*.bin; do
        cmp "$dump" /opt/qxt-vm/cli-expected-dump.bin || { say "$dump is not what was written"; return 1; }
    done
    say "both controllers flashed and verified, both dumps right"
}
if wanted uhid-flash; then flash_two_with_the_command_line || finish FAIL; fi

# Retries a check once a second until it holds, up to $1 tries; says what it
# waited for when it never does.
wait_until() {
    tries_left=$1 what=$2
    shift 2
    until "$@"; do
        tries_left=$((tries_left - 1))
        [ "$tries_left" -gt 0 ] || { say "gave up waiting for $what"; return 1; }
        sleep 1
    done
}
# A station's record, less the lines that frame its run (station-start,
# station-stop): one line per controller it finished.
controller_records() { grep -v '"event":' "$1" 2>/dev/null; }
record_lines() { [ "$(controller_records /tmp/station/log.jsonl | wc -l)" -ge "$1" ]; }
created() { grep -q created "/tmp/station-controller$1.log"; }
ended() { ! kill -0 "$1" 2>/dev/null; }

# Plugs virtual controller $1 in; further arguments go to the controller.
plug_station_controller() {
    n=$1
    shift
    "$controller_program" --name "QXT_BT_ISP virtual controller $n" --product 5210 \
        --firmware-version 2105 --memory-file "/tmp/station/memory$n.bin" "$@" \
        </dev/null >"/tmp/station-controller$n.log" 2>&1 &
    station_controller=$!
    wait_until 120 "controller $n to be created" created "$n" || return 1
}

# What the station recorded for its n-th controller: outcome and status. A
# uhid device hangs on no USB port, so its port is null.
record_line() { controller_records /tmp/station/log.jsonl | sed -n "$1p"; }
recorded() {
    record_line "$1" | grep -q '"port":null' &&
        record_line "$1" | grep -q "\"outcome\":\"$2\"" &&
        record_line "$1" | grep -q "\"status\":$3[,}]"
}
# Bytes 0x100 on of controller n's memory are the file.
memory_holds_the_file() {
    [ -f "/tmp/station/memory$1.bin" ] || return 1
    blocks=$(($(wc -c </opt/qxt-vm/cli-firmware.bin) / 256))
    dd if="/tmp/station/memory$1.bin" of="/tmp/station/flashed$1.bin" bs=256 skip=1 \
        count="$blocks" 2>/dev/null
    cmp -s "/tmp/station/flashed$1.bin" /opt/qxt-vm/cli-firmware.bin
}

# The station as the user, while three controllers come one after another:
# the first and the third are flashed; the second is pulled out mid-write
# (its 100th report of 194 is a data report). Each plug takes a hidraw node
# that the one before may have had, so the station must see every removal.
station_takes_controllers_as_they_come() {
    say "qxt-bt-isp-cli station, three controllers plugged in one after another"
    mkdir -p -m 0777 /tmp/station /tmp/station-dumps /tmp/cli-config
    rm -f /tmp/station.pid
    su -s /bin/sh user -c "cd /home/user && echo \$\$ >/tmp/station.pid && exec env \
        HOME=/home/user XDG_CONFIG_HOME=/tmp/cli-config LANG=C.UTF-8 /usr/bin/qxt-bt-isp-cli \
        --json station /opt/qxt-vm/cli-firmware.bin --log /tmp/station/log.jsonl \
        --dump-dir /tmp/station-dumps" >/tmp/station.out 2>/tmp/station.err &
    station_session=$!
    stop_station() {
        station=""
        [ -f /tmp/station.pid ] && station=$(cat /tmp/station.pid)
        end_processes "$station" "$station_session" "$station_controller"
        cat /tmp/station.err
        tail -n 5 /tmp/station.out
    }
    wait_until 120 "the station to wait" grep -q '"event":"waiting"' /tmp/station.out ||
        { stop_station; return 1; }
    for n in 1 2 3; do
        unplug=""
        [ "$n" -eq 2 ] && unplug="--unplug-after 100"
        # shellcheck disable=SC2086
        plug_station_controller "$n" $unplug || { stop_station; return 1; }
        wait_until 300 "the station's record of controller $n" record_lines "$n" ||
            { stop_station; return 1; }
        [ "$n" -eq 2 ] || end_processes "$station_controller"
        wait_until 30 "controller $n to go" ended "$station_controller" ||
            { stop_station; return 1; }
        udevadm settle --timeout=120
    done
    station_controller=""
    # SIGTERM with no flash under way ends the station at once, with its
    # summary and the worst outcome as its status.
    kill "$(cat /tmp/station.pid)"
    wait_until 30 "the station to end on SIGTERM" ended "$station_session" ||
        { stop_station; return 1; }
    wait "$station_session"
    status=$?
    cat /tmp/station/log.jsonl
    tail -n 1 /tmp/station.out
    say "station exit status $status"
    [ "$status" -eq 8 ] || { say "not the status of a controller pulled out (8)"; return 1; }
    [ "$(controller_records /tmp/station/log.jsonl | wc -l)" -eq 3 ] || { say "not one record line per plug"; return 1; }
    recorded 1 succeeded 0 || { say "controller 1 not recorded as flashed"; return 1; }
    recorded 2 disconnected 8 || { say "controller 2 not recorded as pulled out"; return 1; }
    recorded 3 succeeded 0 || { say "controller 3 not recorded as flashed"; return 1; }
    grep -q '"event":"summary".*"flashed":2' /tmp/station.out || { say "no summary of two flashed"; return 1; }
    for n in 1 3; do
        memory_holds_the_file "$n" || { say "controller $n does not hold the file"; return 1; }
    done
    memory_holds_the_file 2 && { say "controller 2 holds the whole file"; return 1; }
    say "the station flashed controllers 1 and 3 and recorded 2 as pulled out"
}
if wanted uhid-station; then station_takes_controllers_as_they_come || finish FAIL; fi

# USB HID gadgets ----------------------------------------------------------------
# The controller as a USB device on dummy_hcd, taken by the host's usbhid: it
# hangs on a USB port, its hidraw writes block while it takes no report, and
# pulling it out is its device controller letting go of it (an unbind). The
# gadgets run as root (configfs); the tool runs as the user.
mkdir -p -m 0777 /tmp/usb /tmp/cli-config

# The host port a gadget on dummy_udc.$1 shows up at: the one port of the
# root hub of the same dummy_hcd.
usb_port() {
    hub=$(ls -d "/sys/devices/platform/dummy_hcd.$1"/usb[0-9]* 2>/dev/null | head -n 1)
    [ -n "$hub" ] && echo "${hub##*/usb}-1"
}
has_node() { ls "/sys/bus/usb/devices/$1:1.0/"*/hidraw 2>/dev/null | grep -q '^hidraw'; }
# The hidraw node there, with udev done with it (the seat's ACL).
wait_for_node() {
    wait_until 120 "a hidraw node at USB port $1" has_node "$1" || return 1
    udevadm settle --timeout=120
}

# Plugs gadget $1 into dummy_udc.$2; further arguments go to the
# controller. Its wire log, with times, goes to /tmp/usb/wire$1.log.
plug_gadget() {
    n=$1 udc=$2
    shift 2
    "$controller_program" --udc "dummy_udc.$udc" --name "QXT_BT_ISP USB controller $n" \
        --product 5210 --firmware-version 2105 --memory-file "/tmp/usb/memory$n.bin" --log "$@" \
        </dev/null >"/tmp/usb/controller$n.log" 2>"/tmp/usb/wire$n.log" &
    echo $! >"/tmp/usb/controller$n.pid"
    if ! wait_until 120 "USB controller $n to be created" grep -q created "/tmp/usb/controller$n.log"; then
        cat "/tmp/usb/controller$n.log"
        tail -n 5 "/tmp/usb/wire$n.log"
        return 1
    fi
}
gadget_pid() { cat "/tmp/usb/controller$1.pid"; }
# Ends gadget $1 and checks that it took every report it was sent.
end_gadget() {
    end_processes "$(gadget_pid "$1")"
    wait_until 30 "USB controller $1 to go" ended "$(gadget_pid "$1")" || return 1
    tail -n 1 "/tmp/usb/controller$1.log"
    grep -q 'destroyed .* 0 rejected, 0 protocol violations' "/tmp/usb/controller$1.log" ||
        { say "USB controller $1 rejected reports"; grep REJECTED "/tmp/usb/wire$1.log"; return 1; }
}

# The command line as the user; its output to $1.
run_cli() {
    out=$1
    shift
    timeout 300 su -s /bin/sh user -c "cd /home/user && exec env HOME=/home/user \
        XDG_CONFIG_HOME=/tmp/cli-config LANG=C.UTF-8 /usr/bin/qxt-bt-isp-cli $*" >"$out" 2>&1
}
# What the command line said, less its progress.
show_cli() { grep -v '"bytes_done"' "$1" | tail -n 20; }

# Seconds from the write command to the last data report, as the
# controller's wire log timed them.
write_seconds() {
    awk '$1 == ">" && $4 == "33" && $5 == "CC" && $6 == "55" {
             if ($7 == "02") { start = $2; writing = 1; next }
             writing = 0
         }
         writing && $1 == ">" { last = $2 }
         END { if (start != "" && last != "") printf "%.3f\n", last - start }' "$1"
}
data_reports() {
    awk '$1 == ">" && $4 == "33" && $5 == "CC" && $6 == "55" {
             writing = ($7 == "02"); next
         }
         writing && $1 == ">" { count++ }
         END { print count + 0 }' "$1"
}
# The memory file $1 holds firmware $2 from device address 0x100 on.
memory_holds() {
    [ -f "$1" ] || return 1
    dd if="$1" of="$1.flashed" bs=256 skip=1 count="$(($(wc -c <"$2") / 256))" 2>/dev/null
    cmp -s "$1.flashed" "$2"
}
log_lines() { [ "$(controller_records "$1" | wc -l)" -ge "$2" ]; }
# Line $2 of JSON lines file $1 holds each of the further strings.
line_has() {
    file=$1 line=$2
    shift 2
    for text in "$@"; do
        controller_records "$file" | sed -n "${line}p" | grep -qF "$text" || return 1
    done
}

# One controller flashed by naming its USB port; also the figure of its
# write alone, for the check beside a slow one.
usb_flash_by_port() {
    say "qxt-bt-isp-cli flash --device PORT on a USB controller"
    port=$(usb_port 0)
    [ -n "$port" ] || { say "dummy_hcd.0 has no root hub"; return 1; }
    plug_gadget 1 0 || return 1
    wait_for_node "$port" || { end_processes "$(gadget_pid 1)"; return 1; }
    mkdir -p -m 0777 /tmp/usb/dumps
    run_cli /tmp/usb/flash.out --json flash --device "$port" /opt/qxt-vm/cli-firmware.bin \
        --dump-dir /tmp/usb/dumps
    status=$?
    show_cli /tmp/usb/flash.out
    say "qxt-bt-isp-cli exit status $status"
    end_gadget 1 || return 1
    [ "$status" -eq 0 ] || return 1
    grep '"outcome":"succeeded"' /tmp/usb/flash.out | grep -qF "\"port\":\"$port\"" ||
        { say "the JSON does not say succeeded at port $port"; return 1; }
    grep -q '"port":null' /tmp/usb/flash.out && { say "the JSON has a null port"; return 1; }
    cmp /tmp/usb/dumps/test.bin /opt/qxt-vm/cli-expected-dump.bin || { say "the dump is wrong"; return 1; }
    memory_holds /tmp/usb/memory1.bin /opt/qxt-vm/cli-firmware.bin ||
        { say "the controller does not hold the file"; return 1; }
    write_seconds /tmp/usb/wire1.log >/tmp/usb/alone-write-seconds
    say "flashed and verified at port $port; its write alone took $(cat /tmp/usb/alone-write-seconds) s"
}

# The station on USB controllers: its log names each by its port, one
# flashed, one pulled out mid-write (its 100th report of 194, a data
# report), which the host sees as a USB disconnect.
usb_station_names_ports() {
    say "qxt-bt-isp-cli station on USB controllers, one flashed, one pulled out mid-write"
    first=$(usb_port 0) second=$(usb_port 1)
    rm -f /tmp/usb/station.jsonl /tmp/station.pid
    mkdir -p -m 0777 /tmp/usb/station-dumps
    su -s /bin/sh user -c "cd /home/user && echo \$\$ >/tmp/station.pid && exec env \
        HOME=/home/user XDG_CONFIG_HOME=/tmp/cli-config LANG=C.UTF-8 /usr/bin/qxt-bt-isp-cli \
        --json station /opt/qxt-vm/cli-firmware.bin --log /tmp/usb/station.jsonl \
        --dump-dir /tmp/usb/station-dumps" >/tmp/usb/station.out 2>/tmp/usb/station.err &
    station_session=$!
    stop_usb_station() {
        end_processes "$(cat /tmp/station.pid 2>/dev/null)" "$station_session" \
            "$(gadget_pid 2 2>/dev/null)" "$(gadget_pid 3 2>/dev/null)"
        cat /tmp/usb/station.err /tmp/usb/station.jsonl 2>/dev/null
        tail -n 5 /tmp/usb/station.out
    }
    wait_until 120 "the station to wait" grep -q '"event":"waiting"' /tmp/usb/station.out ||
        { stop_usb_station; return 1; }
    plug_gadget 2 0 || { stop_usb_station; return 1; }
    wait_until 300 "the station's record of the controller at $first" log_lines /tmp/usb/station.jsonl 1 ||
        { stop_usb_station; return 1; }
    end_gadget 2 || { stop_usb_station; return 1; }
    plug_gadget 3 1 --unplug-after 100 || { stop_usb_station; return 1; }
    wait_until 300 "the station's record of the controller at $second" log_lines /tmp/usb/station.jsonl 2 ||
        { stop_usb_station; return 1; }
    wait_until 30 "USB controller 3 to go" ended "$(gadget_pid 3)" || { stop_usb_station; return 1; }
    kill "$(cat /tmp/station.pid)"
    wait_until 30 "the station to end on SIGTERM" ended "$station_session" || { stop_usb_station; return 1; }
    wait "$station_session"
    status=$?
    cat /tmp/usb/station.jsonl
    say "station exit status $status"
    [ "$status" -eq 8 ] || { say "not the status of a controller pulled out (8)"; return 1; }
    [ "$(controller_records /tmp/usb/station.jsonl | wc -l)" -eq 2 ] || { say "not one record line per plug"; return 1; }
    line_has /tmp/usb/station.jsonl 1 "\"port\":\"$first\"" '"outcome":"succeeded"' '"status":0' ||
        { say "the controller at $first not recorded as flashed there"; return 1; }
    line_has /tmp/usb/station.jsonl 2 "\"port\":\"$second\"" '"outcome":"disconnected"' '"status":8' ||
        { say "the controller at $second not recorded as pulled out there"; return 1; }
    grep -q '"port":null' /tmp/usb/station.jsonl /tmp/usb/station.out && { say "a null port"; return 1; }
    memory_holds /tmp/usb/memory2.bin /opt/qxt-vm/cli-firmware.bin ||
        { say "the controller at $first does not hold the file"; return 1; }
    memory_holds /tmp/usb/memory3.bin /opt/qxt-vm/cli-firmware.bin &&
        { say "the controller at $second holds the whole file"; return 1; }
    say "the station flashed the controller at $first and recorded the one at $second as pulled out"
}

# Two controllers flashed at once, one of which takes each data report
# 60 ms late, so that the host's writes to it block: the other's write
# must take no longer than alone (1.05 x at most).
usb_slow_beside_normal() {
    [ -s /tmp/usb/alone-write-seconds ] || usb_flash_by_port || return 1
    say "qxt-bt-isp-cli flash --all on a USB controller beside a slow one"
    alone=$(cat /tmp/usb/alone-write-seconds)
    plug_gadget 4 0 || return 1
    plug_gadget 5 1 --data-report-delay 60 || { end_processes "$(gadget_pid 4)"; return 1; }
    for port in "$(usb_port 0)" "$(usb_port 1)"; do
        wait_for_node "$port" || { end_processes "$(gadget_pid 4)" "$(gadget_pid 5)"; return 1; }
    done
    mkdir -p -m 0777 /tmp/usb/beside-dumps
    run_cli /tmp/usb/beside.out flash --all /opt/qxt-vm/cli-firmware.bin --dump-dir /tmp/usb/beside-dumps
    status=$?
    cat /tmp/usb/beside.out
    say "qxt-bt-isp-cli exit status $status"
    end_gadget 4 && end_gadget 5 || return 1
    [ "$status" -eq 0 ] || return 1
    [ "$(grep -c ': 写入完成 ' /tmp/usb/beside.out)" -eq 2 ] || { say "not two outcomes 写入完成"; return 1; }
    normal=$(write_seconds /tmp/usb/wire4.log) slow=$(write_seconds /tmp/usb/wire5.log)
    reports=$(data_reports /tmp/usb/wire5.log)
    ratio=$(awk -v a="$alone" -v b="$normal" 'BEGIN { printf "%.2f", b / a }')
    say "the normal controller's write took $normal s beside the slow one ($slow s for $reports data reports), $alone s alone: $ratio x"
    awk -v s="$slow" -v n="$reports" 'BEGIN { exit !(s >= (n - 1) * 0.060) }' ||
        { say "the slow controller took its data reports faster than one per 60 ms"; return 1; }
    if awk -v a="$alone" -v b="$normal" 'BEGIN { exit !(b <= 1.05 * a) }'; then
        say "the slow controller did not slow the other one down"
    elif [ "$slow_beside_check" = 1 ]; then
        say "the slow controller slowed the other one down ($ratio x alone, more than 1.05 x)"
        return 1
    else
        say "not checked (QXT_VM_SLOW_BESIDE_CHECK=0): $ratio x alone, more than 1.05 x"
    fi
}

# A controller pulled out after its identity block was written (data
# report 200 of 512; the block is in report 184) and plugged back in with
# that memory: it shows the file's version but does not hold the file. The
# station reads its content, finds it different and flashes it again
# (repaired); flash then finds it identical (up to date, verified, nothing
# written).
usb_replug_after_identity() {
    say "a USB controller pulled out after its identity block was written, plugged back in with its memory"
    port=$(usb_port 2)
    rm -f /tmp/usb/replug.jsonl /tmp/station.pid
    mkdir -p -m 0777 /tmp/usb/replug-dumps
    su -s /bin/sh user -c "cd /home/user && echo \$\$ >/tmp/station.pid && exec env \
        HOME=/home/user XDG_CONFIG_HOME=/tmp/cli-config LANG=C.UTF-8 /usr/bin/qxt-bt-isp-cli \
        --json station /opt/qxt-vm/long-firmware.bin --log /tmp/usb/replug.jsonl \
        --dump-dir /tmp/usb/replug-dumps" >/tmp/usb/replug.out 2>/tmp/usb/replug.err &
    station_session=$!
    stop_replug() {
        end_processes "$(cat /tmp/station.pid 2>/dev/null)" "$station_session" "$(gadget_pid 6 2>/dev/null)"
        cat /tmp/usb/replug.err /tmp/usb/replug.jsonl 2>/dev/null
    }
    wait_until 120 "the station to wait" grep -q '"event":"waiting"' /tmp/usb/replug.out ||
        { stop_replug; return 1; }
    # The identity read, the write command and 200 data reports.
    plug_gadget 6 2 --unplug-after 202 --replug-after 3000 || { stop_replug; return 1; }
    wait_until 300 "USB controller 6 to come back" grep -q 'plugged in again' /tmp/usb/controller6.log ||
        { stop_replug; return 1; }
    wait_for_node "$port" || { stop_replug; return 1; }
    wait_until 120 "the station's record of the controller plugged back in" \
        log_lines /tmp/usb/replug.jsonl 2 || { stop_replug; return 1; }
    kill "$(cat /tmp/station.pid)"
    wait_until 30 "the station to end on SIGTERM" ended "$station_session" || { stop_replug; return 1; }
    wait "$station_session"
    say "station exit status $?; its records:"
    cat /tmp/usb/replug.jsonl
    line_has /tmp/usb/replug.jsonl 1 "\"port\":\"$port\"" '"outcome":"disconnected"' '"status":8' ||
        { say "the pull not recorded as disconnected"; end_gadget 6; return 1; }
    line_has /tmp/usb/replug.jsonl 2 "\"port\":\"$port\"" '"outcome":"repaired"' '"status":0' \
        '"verified":true' || { say "the half-written controller not recorded as repaired"; end_gadget 6; return 1; }
    run_cli /tmp/usb/replug-flash.out --json flash --device "$port" /opt/qxt-vm/long-firmware.bin \
        --dump-dir /tmp/usb/replug-dumps
    status=$?
    say "then qxt-bt-isp-cli flash --device $port on it: exit status $status"
    show_cli /tmp/usb/replug-flash.out
    end_gadget 6 || return 1
    [ "$status" -eq 0 ] || { say "flash of the repaired controller did not end with status 0"; return 1; }
    grep -q '"outcome":"up-to-date"' /tmp/usb/replug-flash.out &&
        grep -q '"verified":true' /tmp/usb/replug-flash.out ||
        { say "the repaired controller not found up to date by its content"; return 1; }
    memory_holds /tmp/usb/memory6.bin /opt/qxt-vm/long-firmware.bin ||
        { say "the controller does not hold the whole file"; return 1; }
    say "the half-written controller was repaired, then found up to date: $(data_reports /tmp/usb/wire6.log) data reports in all"
}
if wanted usb-flash; then usb_flash_by_port || finish FAIL; fi
if wanted usb-station; then usb_station_names_ports || finish FAIL; fi
if wanted usb-slow-beside; then usb_slow_beside_normal || finish FAIL; fi
if wanted usb-replug; then usb_replug_after_identity || finish FAIL; fi
if wanted without-rule; then
    say "removing $rule"
    rm -f "$rule"
    udevadm control --reload
    run_probe 'WithoutTheRule.*' || finish FAIL
fi
finish PASS
EOF
chmod 0755 "$root/init"

initramfs="$work_dir/initramfs.cpio"
(cd "$root" && find . -print0 | cpio --null -o -H newc --quiet >"$initramfs.tmp")
mv "$initramfs.tmp" "$initramfs"
echo "initramfs: $(du -m "$initramfs" | cut -f1) MiB, kernel $(basename "$kernel_image")"

# The VM --------------------------------------------------------------------------
# /dev/kvm on these machines cannot run stock kernels: software emulation.
serial_log="$work_dir/serial.log"
started=$(date +%s)
status=0
timeout --kill-after=10 "$vm_limit_seconds" qemu-system-x86_64 \
    -accel tcg -cpu max -smp 2 -m 2048 -nographic -no-reboot -nic none \
    -kernel "$kernel_image" -initrd "$initramfs" \
    -append "console=ttyS0 rdinit=/init panic=-1 quiet" \
    </dev/null >"$serial_log" 2>&1 || status=$?
elapsed=$(($(date +%s) - started))

tr -d '\r' <"$serial_log"
echo "--- VM ran ${elapsed} s (qemu exit status $status)"
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "FAIL: the VM did not finish within ${vm_limit_seconds} s"
    exit 1
fi
if tr -d '\r' <"$serial_log" | grep -qx "$result_marker: PASS"; then
    echo "PASS"
    exit 0
fi
if tr -d '\r' <"$serial_log" | grep -qx "$result_marker: FAIL"; then
    echo "FAIL: the probe failed in the VM"
else
    echo "FAIL: the VM ended without a result"
fi
exit 1
