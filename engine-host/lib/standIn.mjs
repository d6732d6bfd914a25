// A recogniser of fixed speed, for measuring what the app's sessions make the host do. It only
// exists when the host was started with WENDRIL_STAND_IN_RECOGNIZER set (a JSON object:
// `secondsPerAudioSecond`, `overheadSeconds`); then every `asr.load` builds one, whatever its files.
// It waits instead of computing, so a benchmark measures the queue and not the machine, and it
// writes one line per pass to stderr: "stand-in pass: <samples> samples, <seconds> s".

const setting = process.env.WENDRIL_STAND_IN_RECOGNIZER;

function speed() {
  try {
    const parsed = JSON.parse(setting);
    return {
      secondsPerAudioSecond: Math.max(0, Number(parsed.secondsPerAudioSecond) || 0),
      overheadSeconds: Math.max(0, Number(parsed.overheadSeconds) || 0),
    };
  } catch {
    return {secondsPerAudioSecond: 0.1, overheadSeconds: 0};
  }
}

export function standInRecognizer() {
  if (!setting) return null;
  const {secondsPerAudioSecond, overheadSeconds} = speed();
  return {
    standIn: true,
    async transcribe(samples, sampleRate) {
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
