export function describeSet({ exercise, currentSet, totalSets, reps, weight }) {
  return `${exercise}: set ${currentSet} of ${totalSets}, ${reps} reps at ${weight} kg`;
}
