# Sourced by the build scripts (with ROOT set): compiles go through ccache when it is there, its cache
# in ~/.cache/ccache (shared by every clone and worktree of this user), with paths taken relative to
# the clone so that another clone's compiles of the same sources hit.
CCACHE_LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  CCACHE_LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"
  export CCACHE_NOHASHDIR=1
  # A fresh clone's headers are seconds old; their times say nothing about their content.
  export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-include_file_ctime,include_file_mtime,time_macros}"
  export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"
fi
