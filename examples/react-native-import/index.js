// A script written as React Native code is: it imports from 'react-native' and from its own
// modules. esbuild turns it into one bundle the Liftwright app runs (see README.md).
import { AppRegistry, Linking, NativeEventEmitter, NativeModules } from 'react-native';

import { describeSet } from './workout.js';

const { WorkoutWidgetModule, WorkoutEventEmitter, SplashScreen } = NativeModules;

function App() {
  SplashScreen.hide();
  const set = { exercise: 'Bench Press', totalSets: 3, currentSet: 1, reps: 8, weight: 70 };
  WorkoutWidgetModule.startActivity(set.exercise, String(set.totalSets), String(set.currentSet),
                                    String(set.reps), String(set.weight), '90', false);
  console.log(describeSet(set));

  new NativeEventEmitter(WorkoutEventEmitter).addListener('increaseReps', () => {
    set.reps += 1;
    console.log(describeSet(set));
  });
  Linking.getInitialURL().then(url => console.log(`opened with ${url ?? 'no URL'}`));
}

AppRegistry.registerComponent('Liftwright', () => App);
