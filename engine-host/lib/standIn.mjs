// A recogniser of fixed speed, for measuring what the app's sessions make the host do. It only
// exists when the host was started with WENDRIL_STAND_IN_RECOGNIZER set (a JSON object:
// `secondsPerAudioSecond`, `overheadSeconds`); then every `asr.load` builds one, whatever its files.
// It waits instead of computing, so a benchmark measures the queue and not the machine, and it
// writes one line per pass to stderr: "stand-in pass: <samples> samples, <seconds> s".
// With `stallFile` naming a file that holds a count N, the next N passes (across hosts: the file
// counts them down and is removed at zero) write "stand-in pass: stalling" and never end, so a
// test can stop the host in the middle of a transcription.

import fs from "node:fs";

const setting = process.env.WENDRIL_STAND_IN_RECOGNIZER;

// Whether this pass stalls, counting it off the stall file.
function stallsNow(stallFile) {
  if (typeof stallFile !== "string" || !fs.existsSync(stallFile)) return false;
  const written = Number.parseInt(fs.readFileSync(stallFile, "utf8"), 10);
  const left = Number.isNaN(written) ? 1 : written;
  if (left > 1) {
    fs.writeFileSync(stallFile, String(left - 1));
  } else {
    fs.rmSync(stallFile, {force: true});
  }
  return left > 0;
}

function speed() {
  try {
    const parsed = JSON.parse(setting);
    return {
      secondsPerAudioSecond: Math.max(0, Number(parsed.secondsPerAudioSecond) || 0),
      overheadSeconds: Math.max(0, Number(parsed.overheadSeconds) || 0),
      stallFile: parsed.stallFile,
    };
  } catch {
    return {secondsPerAudioSecond: 0.1, overheadSeconds: 0};
  }
}

export function standInRecognizer() {
  if (!setting) return null;
  const {secondsPerAudioSecond, overheadSeconds, stallFile} = speed();
  return {
    standIn: true,
    async transcribe(samples, sampleRate) {
      if (stallsNow(stallFile)) {
        process.stderr.write("stand-in pass: stalling\n");
        await new Promise(() => {});
      }
      const audioSeconds = samples.length / sampleRate;
      const seconds = overheadSeconds + audioSeconds * secondsPerAudioSecond;
      await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
      process.stderr.write(`stand-in pass: ${samples.length} samples, ${seconds.toFixed(4)} s\n`);
      // One word per 0.4 s of audio.
      const words = [];
      for (let i = 0; i < Math.floor(audioSeconds / 0.4); ++i) words.push(`w${i}`);
      return {text: words.join(" "), tokens: [], timestamps: [], lang: ""};
    },
  };
}
