// A small greenhouse controller: the demonstration model the engine opens
// when it runs from the repository.
package GreenhouseDemo {
    private import Climate::*;
    private import Irrigation::*;
    private import ScalarValues::*;

    doc /* A greenhouse that keeps its air warm and its beds watered. */

    part def Greenhouse {
        part climate : ClimateUnit;
        part irrigation : IrrigationUnit;
        part controller : Controller;

        connect controller.heaterCommand to climate.command;
        connect controller.valveCommand to irrigation.command;
        interface sensorLink : SensorLink connect climate.sensor.output to controller.readings;
        flow of Reading from climate.sensor.output.reading to controller.readings.reading;
    }

    part def Controller {
        attribute targetTemperature : Real = 21.5;
        attribute targetMoisture : Real = 0.35;
        port heaterCommand : CommandPort;
        port valveCommand : CommandPort;
        port readings : ~ReadingPort;

        exhibit state control : ControlStates;
        perform action regulate : Operations::Regulate;
    }

    state def ControlStates {
        doc /* The controller heats first and waters when the air is warm enough. */
        entry; then idle;

        state idle {
            entry action logIdle;
        }
        state heating {
            entry action switchHeaterOn;
            do action holdTemperature;
            exit action switchHeaterOff;
        }
        state watering {
            do action openValves;
        }

        transition idle_to_heating
            first idle
            accept TooCold
            then heating;
        transition heating_to_idle
            first heating
            accept WarmEnough
            then idle;
        transition idle_to_watering
            first idle
            accept TooDry
            if moistureLow
            then watering;
        transition watering_to_idle
            first watering
            accept MoistEnough
            then idle;
    }

    attribute def TooCold;
    attribute def WarmEnough;
    attribute def TooDry;
    attribute def MoistEnough;
    attribute moistureLow : Boolean = true;

    part greenhouse : Greenhouse;
}
