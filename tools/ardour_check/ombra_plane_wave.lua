-- A Lua DSP processor for the headless Ardour sessions (ardour_session.sh installs it as a user script): a plane
-- wave from its mono input, in third-order ambiX (ACN, SN3D; orders above "Order" silent) or first-order FuMa
-- (W at 1/sqrt 2, then X, Y, Z), from the closed-form harmonics, so that ambisonic inputs are made without the
-- suite's own encoder. Azimuth in degrees positive to the right, elevation positive up.
ardour {
  ["type"] = "dsp",
  name = "Ombra Test Plane Wave",
  category = "Utility",
  license = "MIT",
  author = "Ombra tests",
  description = "A plane wave in third-order ambiX (ACN, SN3D) or first-order FuMa from a mono input"
}

function dsp_ioconfig ()
  return { { audio_in = 1, audio_out = 16 } }
end

function dsp_params ()
  return {
    { ["type"] = "input", name = "Azimuth", min = -180, max = 180, default = 0 },
    { ["type"] = "input", name = "Elevation", min = -90, max = 90, default = 0 },
    { ["type"] = "input", name = "Order", min = 1, max = 3, default = 3, integer = true },
    { ["type"] = "input", name = "FuMa", min = 0, max = 1, default = 0, toggled = true },
  }
end

-- The gains of a plane wave from azimuth (degrees, positive to the right) and elevation (positive up).
local function gains (azimuth, elevation, order, fuma)
  local phi, theta = -math.rad (azimuth), math.rad (elevation)
  local x, y, z = math.cos (phi) * math.cos (theta), math.sin (phi) * math.cos (theta), math.sin (theta)
  local s3, s15, s58, s38 = math.sqrt (3), math.sqrt (15), math.sqrt (5 / 8), math.sqrt (3 / 8)
  local g = {
    1, y, z, x,
    s3 * x * y, s3 * y * z, (3 * z * z - 1) / 2, s3 * x * z, s3 / 2 * (x * x - y * y),
    s58 * y * (3 * x * x - y * y), s15 * x * y * z, s38 * y * (5 * z * z - 1), z * (5 * z * z - 3) / 2,
    s38 * x * (5 * z * z - 1), s15 / 2 * z * (x * x - y * y), s58 * x * (x * x - 3 * y * y),
  }
  if fuma then
    g = { 1 / math.sqrt (2), x, y, z, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }
  else
    for c = (order + 1) * (order + 1) + 1, 16 do g[c] = 0 end
  end
  return g
end

function dsp_run (ins, outs, n_samples)
  local ctrl = CtrlPorts:array ()
  local g = gains (ctrl[1], ctrl[2], math.floor (ctrl[3] + 0.5), ctrl[4] > 0.5)
  -- The input may share its buffer with output 1: that one is done last.
  for c = #outs, 1, -1 do
    if outs[c] ~= ins[1] then ARDOUR.DSP.copy_vector (outs[c], ins[1], n_samples) end
    ARDOUR.DSP.apply_gain_to_buffer (outs[c], n_samples, g[c])
  end
end
