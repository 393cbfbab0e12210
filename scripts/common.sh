# Shared by the build scripts: the source root, parallelism and a configure-and-build step.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc)

# configure_and_build <build dir> <cmake options...>
configure_and_build() {
    local dir=$1
    shift
    local data=()
    # The image sets default to ../shared/data beside the tree; ORVELLA_TEST_DATA in the
    # environment names another folder.
    if [ -n "${ORVELLA_TEST_DATA:-}" ]; then
        data=(-DORVELLA_TEST_DATA="$ORVELLA_TEST_DATA")
    fi
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release "${data[@]}" "$@" >/dev/null
    cmake --build "$dir" --parallel "$jobs"
}
