// The one result of every operation that can fail without stopping the program.
//
// The program's stops (an invalid anim, a consistency check, memory short at the start) are the
// ProgramStop exception of core/stop.h. Everything else that can fail returns a Status, and the
// caller decides what the failure means: only the driver prints outcome lines. The values are
// those the runs, the picture operations and the page writer are known by: 0 done, 1 failed, and
// for the picture reader alone 3, a picture without its palette trailer.
//
// Two other kinds of return are not results: byte counts (the number moved, 0 at the end of a
// file, -1 on an error) and file handles (NO_FILE on failure), each documented where declared.
#pragma once

namespace vx {

enum class [[nodiscard]] Status : int{
    Ok = 0, Failed = 1,
    NoPalette = 3,  // returned by the picture reader only
};

constexpr bool ok(Status status) { return status == Status::Ok; }
// The worse of two results of steps that both had to run.
constexpr Status both(Status first, Status second) { return first != Status::Ok ? first : second; }

}  // namespace vx
