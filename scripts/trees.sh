# The build trees of the test command and of fuzz.sh, each with its options
# in one place (sourced, not run).
#
#   build/host      g++, RelWithDebInfo: the firmware images and their checks,
#                   korvane-sim booting them, its package (the test programs
#                   run in the sanitizer trees)
#   build/san       clang, AddressSanitizer and UndefinedBehaviorSanitizer,
#                   libFuzzer coverage: every host test, and the fuzz targets;
#                   the image engine's tests boot build/host's images
#   build/ia32-san  clang -m32, AddressSanitizer and UndefinedBehaviorSanitizer,
#                   libFuzzer coverage: the pre-memory tests as a 32-bit
#                   process, and the pre-memory fuzz targets as IA-32 code
#
# Debug information is kept to line tables (file, line and function of each
# address): what a backtrace, a sanitizer report and a debugger's stepping
# need, without the types and variables that made a third of the compile
# time. The firmware images are cross-built with their own flags and carry
# no debug information in any tree.
#
# Each compiles through ccache when it is installed: a second run with
# nothing changed compiles nothing, a run after a change only what changed.

# The cmake options of a tree, in the array tree_options.
korvane_tree_options() {  # tree
  local clang_line_tables=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG"
                           "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG")
  tree_options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
  case $1 in
    host)
      tree_options+=("-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
                     "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
                     -DKORVANE_MODULE_TESTS=OFF -DKORVANE_SIM_TESTS=OFF) ;;
    san)
      tree_options+=("${clang_line_tables[@]}")
      tree_options+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                     -DKORVANE_BUILD_FIRMWARE=OFF -DKORVANE_FUZZ=ON
                     -DKORVANE_IMAGES_DIR="$PWD/build/host/firmware") ;;
    ia32-san)
      tree_options+=("${clang_line_tables[@]}")
      tree_options+=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                     -DKORVANE_BUILD_FIRMWARE=OFF -DKORVANE_SANITIZE=ON -DKORVANE_FUZZ=ON
                     -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32)
      # Some kernels run no 32-bit process natively; there the 32-bit tests
      # run under user-mode emulation of IA-32, still as 32-bit processes.
      if ! korvane_runs_32bit; then
        tree_options+=(-DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v qemu-i386)")
      fi ;;
    *) echo "trees.sh: no build tree named \"$1\" (host, san, ia32-san)" >&2; return 2 ;;
  esac
  if command -v ccache >/dev/null; then
    tree_options+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
}

# Whether this kernel runs a 32-bit program (answer kept in build/).
korvane_runs_32bit() {
  local probe=build/ia32-probe
  if [ ! -f "$probe.answer" ]; then
    mkdir -p build
    printf 'int main(void){return 0;}\n' >"$probe.c"
    if gcc -m32 "$probe.c" -o "$probe" && "$probe" 2>/dev/null; then echo yes; else echo no; fi >"$probe.answer"
  fi
  [ "$(cat "$probe.answer")" = yes ]
}

# Configures build/TREE when it has no cache yet or its options changed;
# the configure output goes to build/TREE.configure.log, shown on failure.
korvane_configure() {  # tree
  local tree=$1 dir=build/$1
  korvane_tree_options "$tree" || return
  local wanted
  wanted=$(printf '%s\n' "${tree_options[@]}")
  if [ -f "$dir/CMakeCache.txt" ] && [ "$(cat "$dir.options" 2>/dev/null)" = "$wanted" ]; then
    return 0
  fi
  # A tree configured with other compilers cannot be switched in place.
  [ -f "$dir/CMakeCache.txt" ] && rm -rf "$dir"
  mkdir -p build
  if ! cmake -S . -B "$dir" "${tree_options[@]}" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"
    return 1
  fi
  printf '%s\n' "$wanted" >"$dir.options"
}

# Configures and builds a tree (all of it, or the given targets).
korvane_build() {  # tree [target...]
  local tree=$1; shift
  korvane_configure "$tree" || return
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake --build "build/$tree" -j"${KORVANE_BUILD_JOBS:-$(nproc)}" "${targets[@]}"
}
