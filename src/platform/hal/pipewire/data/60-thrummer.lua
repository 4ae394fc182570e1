-- SPDX-License-Identifier: GPL-3.0-or-later
-- Thrummer's own nodes (its tap and its two streams) live for one run of
-- processing: WirePlumber should remember no volume or target of theirs.
-- WirePlumber 0.4 reads state.restore-props / state.restore-target from a
-- rule only (set as node properties they are strings, which it ignores).
table.insert(stream_defaults.rules, {
  matches = {
    {
      { "application.id", "equals", "org.thrummer.Thrummer" },
    },
  },
  apply_properties = {
    ["state.restore-props"] = false,
    ["state.restore-target"] = false,
  },
})
